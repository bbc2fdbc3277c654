#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where the settings file lives and the few whole-file steps that keep it sound. Paths are
// UTF-8 on every platform (the user's profile folder may hold any character, which the
// ANSI code page cannot name).
namespace platform {

// The program's own settings folder, made when missing: %APPDATA%\Korvanstelle on Windows,
// $XDG_CONFIG_HOME/korvanstelle or ~/.config/korvanstelle elsewhere. The environment
// variable KORVANSTELLE_SETTINGS_DIR, when set, names it instead (a portable install, a
// test). Nothing when there is no such folder and it cannot be made. Ends without a separator.
std::optional<std::string> settingsFolder();

// Joins a folder and a file name with the platform's separator.
std::string settingsPath(std::string_view folder, std::string_view name);

enum class FileState { Read, Missing, Unreadable };
struct FileBytes {
    FileState state = FileState::Missing;
    std::string bytes;
};
// The whole file, up to maxBytes; a larger one, a folder or one that cannot be read is
// Unreadable.
FileBytes readSettingsFile(const std::string& path, std::size_t maxBytes);

// Creates or truncates path, writes bytes and puts them on the disk; false on any failure
// (the file may then hold part of them).
bool writeFileDurably(const std::string& path, std::string_view bytes);

// Puts the file from in the place of to in one step, whether to exists or not.
bool replaceFile(const std::string& from, const std::string& to);

bool removeFile(const std::string& path);

// Creates path holding content, only when it does not exist: false when it does or cannot be
// made. A lock between processes that works on every file system the profile may sit on.
// Content is written aside first (path + kAsideMark + a name of this process's own) and put in
// place whole; a writer killed in between leaves that aside file, for the lock's next holder to
// remove.
bool createExclusive(const std::string& path, std::string_view content = {});
inline constexpr char kAsideMark[] = ".aside-";

// A line naming this process as a lock's owner: its id, the system and the machine
// ("4242 posix HOST").
std::string lockOwnerLine();

// True only when owner (a lockOwnerLine) names a process of this same system and machine
// that has ended. An owner elsewhere, or one that cannot be checked, counts as running.
bool lockOwnerHasEnded(std::string_view owner);

// The names (UTF-8) of the files in folder whose names start with prefix; empty when the
// folder cannot be read.
std::vector<std::string> filesStartingWith(const std::string& folder, std::string_view prefix);

// The file at path is marked read-only (no write permission for anyone, the read-only
// attribute): the user froze it.
bool isReadOnlyFile(const std::string& path);

// Seconds since path was last written; nothing when it does not exist.
std::optional<std::int64_t> fileAgeSeconds(const std::string& path);

}  // namespace platform
