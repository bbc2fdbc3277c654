#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/channel.h"

// Playlist files in and out of the address list, as plain functions over bytes and rows.
// Rows and files are UTF-8.
namespace playlist {

// A file's bytes to the address list's text, UTF-8: UTF-16 after either byte-order mark,
// otherwise UTF-8 with or without its mark, a malformed sequence made U+FFFD. The text ends
// at the first NUL character.
std::string decodePlaylistText(std::string_view fileBytes);

struct M3u8Result {
    bool headOk = false;  // the text begins with "#EXTM3U"
    std::vector<ui::Channel> entries;
};

// Extended M3U: each "EXTINF" line gives the name after its first comma; the URL is the
// first "http" found on a following line that is not a '#' directive, before the next
// "EXTINF". An entry without such a URL is dropped. Lines end with LF, a CR before it is
// not part of the text.
M3u8Result parseM3u8Playlist(std::string_view text);

struct TxtResult {
    // No comma anywhere in the text: the file gives nothing and the import stops.
    bool anyComma = false;
    std::vector<ui::Channel> entries;
};

// One "name,URL" per line; the name ends at the first comma, the URL keeps any further
// commas. Lines without a comma are skipped.
TxtResult parseTxtPlaylist(std::string_view text);

// The export formats, byte for byte.
std::string writeTxtPlaylist(const std::vector<ui::Channel>& rows);
std::string writeM3u8Playlist(const std::vector<ui::Channel>& rows);

struct SelectedFile {
    std::string path;  // full path to open
    std::string name;  // the file's name as the dialog listed it
};

// Walks an open dialog's answer. One file chosen: the buffer holds its full path and the
// file-name offset points inside it. Several: the directory, a NUL, each name and its NUL,
// and one more NUL; the offset points at the first name, right after the directory's NUL.
// The offset, not the directory's last character, tells the two apart, so a drive's root
// ("C:\") with several files works.
std::vector<SelectedFile> selectedFiles(std::string_view buffer, std::size_t fileOffset,
                                        char separator);

enum class ImportKind { None, M3u8, Txt };
// By the name's last ".", letter case ignored.
ImportKind importKindFor(std::string_view name);

enum class ExportFormat { None, Txt, M3u8 };
// By the text after the last "." of the path's file name, exact letter case.
ExportFormat exportFormatFor(std::string_view path);

}  // namespace playlist
