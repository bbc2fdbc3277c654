#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

// The file calls writeWholeFile (files.cpp) takes from the platform (files_posix.cpp,
// files_win.cpp).
namespace files::os {

using Handle = std::intptr_t;
inline constexpr Handle kNoFile = -1;

// Opens path to be read whole (others may read it meanwhile) and takes its size. Ok;
// OpenFailed (and kNoFile) when it does not open; SizeFailed when its size cannot be had;
// ReadFailed for what opens but is no file to read (a folder, a pipe). Whatever the status,
// a *file other than kNoFile must be closed.
ReadStatus openToRead(const std::string& path, Handle* file, std::uint64_t* size);
// Reads up to n bytes at the file's position: how many, 0 at its end, -1 on an error.
long long readSome(Handle file, char* into, std::size_t n);
// False when the close reports that written bytes did not reach the file.
bool close(Handle file);

// Creates or truncates path for writing; kNoFile when it cannot.
Handle openToWrite(const std::string& path);
// Writes up to n bytes at the file's position: how many (at least 1), or -1 on an error.
long long writeSome(Handle file, const char* from, std::size_t n);
// Puts what was written on the disk itself.
bool flush(Handle file);
// Puts the file at temporary in the place of path, whether or not path exists.
bool replace(const std::string& temporary, const std::string& path);
void remove(const std::string& path);

}  // namespace files::os
