#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/icon.h"

inline constexpr std::int32_t DEVICE_KIND_AVTRANSPORT = 1;
inline constexpr std::int32_t DEVICE_KIND_WHISPERPLAY = 2;

// Whether a renderer says it plays HLS playlists, as its ConnectionManager's Sink list tells:
// not asked yet, being asked, no answer to go by (no ConnectionManager, a fault, silence),
// or the list read and naming an HLS type or not.
enum class HlsSink : std::int32_t { NotAsked, Asking, Unknown, Plays, DoesNotPlay };

// The fields of a device, the address texts with their fixed capacities (terminator
// included), the name and the request paths and endpoints whole: a path cut to a capacity
// would name another resource, a name cut shows another device. A copy of this is what a
// reader gets; fields not yet written read as 0 or empty.
struct DeviceFields {
    std::int32_t kind = 0;
    char ipAddress[20] = {};
    char hostPort[32] = {};
    std::int32_t port = 0;
    std::string descriptionPath;
    std::u16string friendlyName;
    // The AVTransport control endpoint: host and port to connect to and send as Host (empty:
    // hostPort's), and the request target.
    std::string controlHostPort;
    std::string controlPath;
    // The RenderingControl control endpoint, the same way.
    std::string renderingControlHostPort;
    std::string renderingControlPath;
    // The ConnectionManager control endpoint, the same way.
    std::string connectionManagerHostPort;
    std::string connectionManagerPath;
    HlsSink hlsSink = HlsSink::NotAsked;
    IconHandle icon = nullptr;
};

// One receiver found on the network. Discovery workers create and fill it, the description
// worker completes it, the window thread reads it. Every field is written and read under the
// record's own lock, one field at a time, so a reader sees the fields filled so far in the
// order the writer filled them.
//
// Lifetime: reference counted. The device list holds one reference from the moment the
// record is attached to a line until the list is emptied; a description worker holds one
// while it runs. The last release frees the record (and its icon, if it still has one), so
// an abandoned record is freed once nobody can reach it, never while a worker writes into it.
class DeviceRecord {
  public:
    // A new zero-filled record holding one reference, the creator's.
    static DeviceRecord* create();

    DeviceRecord(const DeviceRecord&) = delete;
    DeviceRecord& operator=(const DeviceRecord&) = delete;

    void retain();
    void release();

    DeviceFields snapshot() const;

    std::int32_t kind() const;
    std::string ipAddress() const;
    std::string hostPort() const;
    std::int32_t port() const;
    std::string descriptionPath() const;
    std::u16string friendlyName() const;
    std::string controlHostPort() const;
    std::string controlPath() const;
    std::string renderingControlHostPort() const;
    std::string renderingControlPath() const;
    std::string connectionManagerHostPort() const;
    std::string connectionManagerPath() const;
    HlsSink hlsSink() const;
    bool hasIcon() const;

    // Setters cut the address texts to their field's capacity; a field never runs into the
    // next. The name, paths and endpoints are kept whole.
    void setKind(std::int32_t kind);
    void setIpAddress(std::string_view text);
    void setHostPort(std::string_view text);
    void setPort(std::int32_t port);
    void setDescriptionPath(std::string_view text);
    void setFriendlyName(std::u16string_view text);
    void setControlHostPort(std::string_view text);
    void setControlPath(std::string_view text);
    void setRenderingControl(std::string_view hostPort, std::string_view path);
    void setConnectionManager(std::string_view hostPort, std::string_view path);
    // The one caller that gets true asks the renderer what it plays; the record reads Asking
    // until setHlsSink tells the answer. False once anyone has claimed it.
    bool claimSinkQuery();
    void setHlsSink(HlsSink sink);
    // Takes ownership of icon; an icon already set is destroyed.
    void setIcon(IconHandle icon);
    // Destroys the icon, if any (the Search command does this before emptying the list).
    void destroyIconNow();

    // Runs f on the icon handle under the record's lock (the icon stays valid meanwhile).
    template <typename F>
    void withIcon(F&& f) const {
        std::lock_guard<std::mutex> lock(mutex_);
        f(fields_.icon);
    }

  private:
    DeviceRecord() = default;
    ~DeviceRecord();

    // A field written whole under the lock.
    template <typename T, typename V>
    void set(T& field, const V& value) {
        std::lock_guard<std::mutex> lock(mutex_);
        field = value;
    }

    mutable std::mutex mutex_;
    DeviceFields fields_;
    std::atomic<int> references_{1};
};

// A counted reference to a record, for code that keeps one beyond a single call.
class RecordRef {
  public:
    RecordRef() = default;
    explicit RecordRef(DeviceRecord* record) : record_(record) {
        if (record_) record_->retain();
    }
    // Adopts a reference the caller already holds.
    static RecordRef adopt(DeviceRecord* record) {
        RecordRef r;
        r.record_ = record;
        return r;
    }
    RecordRef(const RecordRef& o) : RecordRef(o.record_) {}
    RecordRef(RecordRef&& o) noexcept : record_(o.record_) { o.record_ = nullptr; }
    RecordRef& operator=(RecordRef o) noexcept {
        std::swap(record_, o.record_);
        return *this;
    }
    ~RecordRef() {
        if (record_) record_->release();
    }
    DeviceRecord* get() const { return record_; }
    DeviceRecord* operator->() const { return record_; }
    DeviceRecord& operator*() const { return *record_; }
    explicit operator bool() const { return record_ != nullptr; }

  private:
    DeviceRecord* record_ = nullptr;
};
