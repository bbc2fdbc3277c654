#pragma once

#include <string>
#include <string_view>

// Whole-file reads and writes. Paths are the bytes the file dialogs give: ANSI (GBK) text on
// Windows, plain bytes elsewhere.
namespace files {

enum class ReadStatus { Ok, OpenFailed, SizeFailed, ReadFailed };

struct ReadResult {
    ReadStatus status = ReadStatus::OpenFailed;
    std::string bytes;  // the bytes actually read
};

// Opens the file for reading (others may read it at the same time), takes its size and
// reads that many bytes.
ReadResult readWholeFile(const std::string& path);

// Creates the file, emptying an existing one, and writes bytes. False when the file cannot
// be created. Errors while writing are not reported: the caller has nothing to show for them.
bool writeWholeFile(const std::string& path, std::string_view bytes);

// The separator between a directory and a name in the paths the dialogs give.
char pathSeparator();

}  // namespace files
