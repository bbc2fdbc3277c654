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

enum class WriteStatus { Ok, CreateFailed, WriteFailed };

// Makes the file hold exactly bytes. They are written to a new file beside it, which then
// takes its place, so a write that fails part way (a full disk, a share that went away)
// leaves an existing file as it was. Where no new file can be made beside it, the file is
// written in place. CreateFailed: the file cannot be created; WriteFailed: not all bytes
// could be written.
WriteStatus writeWholeFile(const std::string& path, std::string_view bytes);

// The separator between a directory and a name in the paths the dialogs give.
char pathSeparator();

}  // namespace files
