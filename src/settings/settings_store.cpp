#include "settings/settings_store.h"

#include <chrono>
#include <cstdint>
#include <thread>
#include <string_view>
#include <utility>

#include "platform/settings_folder.h"

namespace settings {
namespace {

// The process named in a lock file is known to have ended. A lock that names nobody (made on a
// file system without links, where the line follows the making) is left to age.
bool ownerIsGone(const std::string& lockPath) {
    const platform::FileBytes lock = platform::readSettingsFile(lockPath, 1024);
    return lock.state == platform::FileState::Read && platform::lockOwnerHasEnded(lock.bytes);
}

// Held while a change reads and writes the file; released on every path out. The lock file
// names its owner's process, so a lock left by a writer that was killed is taken over at
// once rather than after kStaleLockSeconds.
class FileLock {
  public:
    explicit FileLock(std::string path) : path_(std::move(path)) {
        using namespace std::chrono;
        const auto until = steady_clock::now() + milliseconds(SettingsStore::kLockWaitMs);
        int absent = 0;
        const std::string owner = platform::lockOwnerLine();
        for (;;) {
            if (platform::createExclusive(path_, owner)) {
                held_ = true;
                return;
            }
            const auto age = platform::fileAgeSeconds(path_);
            // No lock there and none can be made: the folder takes no files at all.
            if (!age && ++absent >= 3) return;
            // Its owner died while holding it: killed, crashed, the machine lost power.
            if (age && (*age >= SettingsStore::kStaleLockSeconds || ownerIsGone(path_))) {
                platform::removeFile(path_);
                continue;
            }
            if (steady_clock::now() >= until) return;  // write anyway: last writer wins
            std::this_thread::sleep_for(milliseconds(20));
        }
    }
    ~FileLock() {
        if (held_) platform::removeFile(path_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return held_; }

  private:
    std::string path_;
    bool held_ = false;
};

}  // namespace

SettingsStore::SettingsStore(std::optional<std::string> folder) : folder_(std::move(folder)) {
    if (!folder_) tell(NoticeKind::NoFolder, {});
}

SettingsStore SettingsStore::forThisUser() {
    return SettingsStore(platform::settingsFolder());
}

std::string SettingsStore::filePath() const {
    return folder_ ? platform::settingsPath(*folder_, kFileName) : std::string();
}

void SettingsStore::tell(NoticeKind kind, std::string path, std::string reason) {
    bool& told = told_[static_cast<int>(kind)];
    if (told) return;
    told = true;
    pending_.push_back(Notice{kind, std::move(path), std::move(reason)});
}

std::vector<Notice> SettingsStore::takeNotices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(pending_, {});
}

// Moves a refused file out of the way under a name no earlier refused file has, so that
// the user (or a later program) can still have what it held.
std::string SettingsStore::setAside(const std::string& path) {
    for (int n = 1; n <= 99; ++n) {
        const std::string aside = n == 1 ? path + ".bad" : path + "." + std::to_string(n) + ".bad";
        if (platform::readSettingsFile(aside, 0).state != platform::FileState::Missing) continue;
        if (platform::replaceFile(path, aside)) return aside;
        break;
    }
    return {};
}

Settings SettingsStore::readLocked() {
    if (!folder_) return {};
    const std::string path = filePath();
    const platform::FileBytes file = platform::readSettingsFile(path, kMaxFileBytes);
    if (file.state == platform::FileState::Missing) return {};
    std::string reason = "cannot be read";
    if (file.state == platform::FileState::Read) {
        ReadResult r = readSettings(file.bytes);
        if (r.settings) return std::move(*r.settings);
        reason = r.reason;
    }
    const std::string aside = setAside(path);
    tell(NoticeKind::SetAside, aside.empty() ? path : aside, reason);
    return {};
}

// New files that writers killed before their rename left behind. No writer keeps one open
// for long, so one that has not changed for a minute has nobody coming back for it.
void SettingsStore::removeLeftovers() {
    // Also the lock's own files written aside (see platform::createExclusive).
    for (const std::string& prefix : {std::string(kFileName) + ".new-",
                                     std::string(kFileName) + ".lock" + platform::kAsideMark}) {
        for (const std::string& name : platform::filesStartingWith(*folder_, prefix)) {
            const std::string path = platform::settingsPath(*folder_, name);
            const auto age = platform::fileAgeSeconds(path);
            if (age && *age >= kLeftoverSeconds) platform::removeFile(path);
        }
    }
}

Settings SettingsStore::load() {
    std::lock_guard<std::mutex> lock(mutex_);
    return readLocked();
}

Settings SettingsStore::update(const std::function<void(Settings&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!folder_) {
        Settings s;
        change(s);
        return s;
    }
    const std::string path = filePath();
    FileLock fileLock(path + ".lock");
    if (fileLock.held()) removeLeftovers();
    Settings s = readLocked();
    change(s);
    // A file the user made read-only is kept as it is, on every system alike (Windows would
    // refuse to replace it, a POSIX rename would not).
    if (platform::isReadOnlyFile(path)) {
        tell(NoticeKind::WriteFailed, path);
        return s;
    }
    // A name of its own: a writer that went ahead without the lock never shares it.
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::string temporary =
        path + ".new-" + std::to_string(static_cast<unsigned long long>(ticks)) + "-" +
        std::to_string(reinterpret_cast<std::uintptr_t>(this) & 0xFFFFFF);
    if (platform::writeFileDurably(temporary, writeSettings(s)) &&
        platform::replaceFile(temporary, path)) {
        return s;
    }
    platform::removeFile(temporary);
    tell(NoticeKind::WriteFailed, path);
    return s;
}

}  // namespace settings
