#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings_file.h"

// The settings file on disk, shared by the window and korv.
//
// Every change is a read-change-write of the whole file: under a lock file (NAME.lock, made
// exclusively) the file is read again, the change applied to what it holds, and the result
// written whole to a new file beside it that is then renamed over it. So two programs that
// change different things (korv adds a device while the window keeps its channel list) both
// keep their change, and a reader only ever sees an old file or a new one, whole. A lock
// left by a program that died is taken over at once when it names a process that has ended,
// else after kStaleLockSeconds; a writer that cannot have the lock within kLockWaitMs writes
// anyway, and then the last writer wins.
namespace settings {

enum class NoticeKind {
    SetAside,      // the file could not be read and was moved to `path`; defaults are used
    NoFolder,      // there is no settings folder: nothing is kept this run
    WriteFailed,   // the file at `path` could not be written; changes are not kept
};

struct Notice {
    NoticeKind kind;
    std::string path;    // UTF-8
    std::string reason;  // SetAside: why the file was refused (English, for logs)
};

class SettingsStore {
  public:
    static constexpr const char* kFileName = "settings.txt";
    static constexpr int kStaleLockSeconds = 10;
    static constexpr int kLockWaitMs = 2000;
    static constexpr int kLeftoverSeconds = 60;
    static constexpr std::size_t kMaxFileBytes = 64u << 20;

    // A store in folder (UTF-8); nothing: no folder could be had, and nothing is kept.
    explicit SettingsStore(std::optional<std::string> folder);
    // The store in the user's settings folder.
    static SettingsStore forThisUser();

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;
    SettingsStore(SettingsStore&&) = delete;

    // What the file holds; the defaults when it is missing or refused (a refused file is set
    // aside first, and told).
    Settings load();

    // Applies change to what the file holds now and writes the result; returns it. A write
    // that fails is told once a run.
    Settings update(const std::function<void(Settings&)>& change);

    // The notices not yet taken, each kind at most once a run.
    std::vector<Notice> takeNotices();

    const std::optional<std::string>& folder() const { return folder_; }
    std::string filePath() const;

  private:
    Settings readLocked();
    void tell(NoticeKind kind, std::string path, std::string reason = {});
    std::string setAside(const std::string& path);
    void removeLeftovers();

    std::optional<std::string> folder_;
    std::mutex mutex_;  // one change at a time within this program
    std::vector<Notice> pending_;
    bool told_[3] = {false, false, false};
};

}  // namespace settings
