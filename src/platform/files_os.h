#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

// The file calls writeWholeFile (files.cpp) takes from the platform (files_posix.cpp,
// files_win.cpp).
namespace files::os {

// Creates or truncates path and writes bytes to it, to the disk itself when durable, then
// closes it. CreateFailed: it could not be opened; WriteFailed: a write, the flush or the
// close failed.
WriteStatus writeFile(const std::string& path, std::string_view bytes, bool durable);
// Puts the file at temporary in the place of path, whether or not path exists.
bool replace(const std::string& temporary, const std::string& path);
void remove(const std::string& path);

}  // namespace files::os
