#include "settings/settings_store.h"

#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include "platform/settings_folder.h"

namespace settings {
namespace {

// Held while a change reads and writes the file; released on every path out.
class FileLock {
  public:
    explicit FileLock(std::string path) : path_(std::move(path)) {
        using namespace std::chrono;
        const auto until = steady_clock::now() + milliseconds(SettingsStore::kLockWaitMs);
        int absent = 0;
        for (;;) {
            if (platform::createExclusive(path_)) {
                held_ = true;
                return;
            }
            const auto age = platform::fileAgeSeconds(path_);
            // No lock there and none can be made: the folder takes no files at all.
            if (!age && ++absent >= 3) return;
            if (age && *age >= SettingsStore::kStaleLockSeconds) {
                platform::removeFile(path_);  // its owner died while holding it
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
    Settings s = readLocked();
    change(s);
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
