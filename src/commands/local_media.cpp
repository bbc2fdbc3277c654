/*
 * Turns file-dialog answers and dropped paths into the address page's local selection. Dialog
 * buffers are split into full paths, and folders are expanded one level into their media files,
 * sorted with naturalLess. selectLocalMedia stores the result through selectionOf, which also
 * builds the subtitle label for the first item. shownLocalSelection compares the address edit with
 * the first path to tell whether the selection still stands. The two dialog builders give the
 * filters and options for the subtitle and folder pickers.
 */
#include "commands/local_media.h"

#include <algorithm>

#include "common/media_type.h"
#include "common/strings.h"
#include "common/texts_media.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/folder.h"
#include "server/media_http.h"
#include "server/subtitle_file.h"

namespace {

// Converts the GBK text constants to UTF-8 for labels that are built in UTF-8.
std::string gbkToUtf8(std::string_view gbk) {
    return codepage::fromUtf16(codepage::toUtf16(gbk, codepage::CodePage::Gbk),
                               codepage::CodePage::Utf8);
}

std::string joinPath(std::string folder, std::string_view name, char separator) {
    // The separator is added only when folder is non-empty and does not already end in a slash or
    // backslash. With '\\', "C:\\" plus "a.mp4" gives "C:\\a.mp4", and "C:\\Movies" gives
    // "C:\\Movies\\a.mp4".
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += separator;
    return folder + std::string(name);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::vector<std::string> splitDialogSelection(std::string_view buffer, char separator) {
    std::vector<std::string_view> parts;
    // "C:\\dir\0a.mp4\0b.mp4\0\0" yields the parts "C:\\dir", "a.mp4" and "b.mp4". An empty buffer
    // yields no parts.
    while (!buffer.empty()) {
        const std::size_t nul = buffer.find('\0');
        const std::string_view part = buffer.substr(0, nul);
        if (part.empty()) break;  // the double NUL
        parts.push_back(part);
        // A buffer without a final NUL still gives its last part.
        if (nul == std::string_view::npos) break;
        buffer.remove_prefix(nul + 1);
    }
    // Zero or one part is already the answer: a single full path, or nothing.
    if (parts.size() <= 1) return {parts.begin(), parts.end()};
    std::vector<std::string> paths;
    for (std::size_t i = 1; i < parts.size(); ++i)
        paths.push_back(joinPath(std::string(parts[0]), parts[i], separator));
    return paths;
}

bool isMediaName(std::string_view name) {
    return server::mediaTypeForFile(name).kind != MediaKind::Unknown;
}

// Walks both strings at once, comparing a whole digit run against a digit run and any other
// characters one by one.
bool naturalLess(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            // By value: leading zeros aside, the longer run is the larger number.
            std::string_view da = a.substr(i, ei - i);
            std::string_view db = b.substr(j, ej - j);
            while (da.size() > 1 && da.front() == '0') da.remove_prefix(1);
            while (db.size() > 1 && db.front() == '0') db.remove_prefix(1);
            // "007" against "10" strips to "7" and "10"; the shorter run is the smaller number, so
            // 7 comes before 10.
            if (da.size() != db.size()) return da.size() < db.size();
            // For digit strings of equal length, text order equals numeric order.
            if (da != db) return da < db;
            // Equal values, such as "01" and "1", move on past both runs.
            i = ei;
            j = ej;
            continue;
        }
        const char ca = lowerAscii(a[i]);
        const char cb = lowerAscii(b[j]);
        // Compared as unsigned, so UTF-8 bytes from 0x80 up sort after every ASCII character.
        if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
        ++i;
        ++j;
    }
    // When one string runs out first, the one with less left sorts first, so "ab" comes before
    // "abc". When both end together, a plain a < b settles ties such as "Ep01" against "Ep1",
    // keeping the order strict.
    if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
    return a < b;
}

std::vector<std::string> mediaInFolder(const std::string& folder, char separator) {
    const auto entries = platform::listFolder(folder);
    // A folder that cannot be listed gives no media.
    if (!entries) return {};
    std::vector<std::string> names;
    for (const platform::FolderEntry& e : *entries)
        if (!e.isFolder && isMediaName(e.name)) names.push_back(e.name);
    // Only the names are sorted, so the shared folder prefix plays no part in the order.
    std::sort(names.begin(), names.end(),
              [](const std::string& x, const std::string& y) { return naturalLess(x, y); });
    std::vector<std::string> paths;
    for (const std::string& n : names) paths.push_back(joinPath(folder, n, separator));
    return paths;
}

std::vector<std::string> mediaOfPaths(const std::vector<std::string>& paths, char separator) {
    std::vector<std::string> media;
    for (const std::string& p : paths) {
        if (platform::isFolder(p)) {
            for (std::string& f : mediaInFolder(p, separator)) media.push_back(std::move(f));
        } else if (isMediaName(std::string_view(p).substr(server::utf8FileNameOffset(p)))) {
            media.push_back(p);
        }
    }
    return media;
}

std::string subtitleShownFor(const ui::LocalSelection& selection) {
    if (selection.paths.empty()) return {};
    const std::string& first = selection.paths.front();
    // No label unless the first file is a video, or a subtitle was chosen by hand.
    if (server::mediaTypeForFile(first).kind != MediaKind::Video &&
        selection.subtitle != ui::LocalSelection::Subtitle::Chosen)
        return {};
    switch (selection.subtitle) {
        case ui::LocalSelection::Subtitle::None:
            return gbkToUtf8(texts::kSubtitleNone);
        case ui::LocalSelection::Subtitle::Chosen:
            return gbkToUtf8(texts::kSubtitleShown) +
                   selection.subtitlePath.substr(server::utf8FileNameOffset(selection.subtitlePath));
        // Beside falls through to the search next to the first file.
        case ui::LocalSelection::Subtitle::Beside:
            break;
    }
    const auto beside = subtitle::findSubtitleBeside(first);
    // Nothing found beside the file shows the "none" words rather than an empty label.
    if (!beside) return gbkToUtf8(texts::kSubtitleNone);
    return gbkToUtf8(texts::kSubtitleShown) + beside->substr(server::utf8FileNameOffset(*beside));
}

ui::LocalSelection shownLocalSelection(ui::Ui& ui) {
    ui::LocalSelection selection = ui.localSelection();
    if (selection.paths.empty()) return selection;
    // The edit reads back in the ANSI code page: a character it lacks reads as '?' there,
    // as it does in the path converted the same way.
    const std::string shown = codepage::fromUtf16(
        codepage::toUtf16(selection.paths.front(), codepage::CodePage::Utf8), codepage::CodePage::Ansi);
    // The edit now holds something else, typed or pasted, so there is no selection to push.
    if (ui.addressText() != shown) return {};
    return selection;
}

ui::LocalSelection selectionOf(std::vector<std::string> paths) {
    ui::LocalSelection s;
    s.paths = std::move(paths);
    s.subtitleShown = subtitleShownFor(s);
    return s;
}

// Refusal::None and any value not listed get the general "unreadable" words.
const char* subtitleRefusalWords(subtitle::Refusal refusal) {
    switch (refusal) {
        case subtitle::Refusal::TooLarge:
            return texts::kSubtitleTooLarge;
        case subtitle::Refusal::NotText:
            return texts::kSubtitleNotText;
        case subtitle::Refusal::Empty:
            return texts::kSubtitleEmpty;
        case subtitle::Refusal::NoCues:
            return texts::kSubtitleNoCues;
        case subtitle::Refusal::None:
            break;
    }
    return texts::kSubtitleUnreadable;
}

bool selectLocalMedia(ui::Ui& ui, const std::vector<std::string>& paths) {
    std::vector<std::string> media = mediaOfPaths(paths, files::pathSeparator());
    if (media.empty()) {
        ui.setStatusText(codepage::toUtf16(texts::kNoMediaInFolder, codepage::CodePage::Gbk));
        return false;
    }
    ui.setLocalSelection(selectionOf(std::move(media)));
    // The edit is disabled only once a selection with media has been stored.
    ui.enableAddress(false);
    return true;
}

ui::FileDialogRequest subtitleDialog() {
    static constexpr char filter[] =
        "Subtitles (*.srt;*.ass;*.ssa;*.vtt)\0*.srt;*.ass;*.ssa;*.vtt\0"
        "All Files (*.*)\0*.*\0";
    ui::FileDialogRequest r;
    // sizeof counts the literal's final NUL, so the filter ends in the double NUL. assign with a
    // length keeps the embedded NULs.
    r.filter.assign(filter, sizeof filter);
    r.options = {.explorer = true, .fileMustExist = true, .pathMustExist = true};
    r.bufferSize = 4096;
    return r;
}

void chooseSubtitle(ui::Ui& ui) {
    ui::LocalSelection selection = ui.localSelection();
    if (selection.paths.empty()) return;
    const ui::FileDialogResult chosen = ui.fileDialogUnicode(subtitleDialog());
    // Of a multiple pick, only the first path is used as the subtitle.
    const std::vector<std::string> paths =
        chosen.ok ? splitDialogSelection(chosen.buffer, files::pathSeparator())
                  : std::vector<std::string>{};
    if (paths.empty()) {
        selection.subtitle = ui::LocalSelection::Subtitle::None;
        selection.subtitlePath.clear();
    } else {
        selection.subtitle = ui::LocalSelection::Subtitle::Chosen;
        selection.subtitlePath = paths.front();
    }
    // The label is rebuilt for the new choice before the selection is stored back.
    selection.subtitleShown = subtitleShownFor(selection);
    ui.setLocalSelection(selection);
}

ui::FileDialogRequest folderDialog() {
    static constexpr char filter[] = "All Files (*.*)\0*.*\0";
    ui::FileDialogRequest r;
    r.filter.assign(filter, sizeof filter);
    r.options = {.explorer = true, .fileMustExist = true, .pathMustExist = true, .pickFolder = true};
    r.bufferSize = 4096;
    return r;
}

void chooseLocalFolder(ui::Ui& ui) {
    const ui::FileDialogResult chosen = ui.fileDialogUnicode(folderDialog());
    if (!chosen.ok) return;
    if (chosen.folder) {
        // A folder answer's buffer is the folder path itself.
        if (!chosen.buffer.empty()) selectLocalMedia(ui, {chosen.buffer});
        return;
    }
    // No folder dialog here: the file dialog answered, and the file picked stands for its
    // folder.
    const std::vector<std::string> paths = splitDialogSelection(chosen.buffer, files::pathSeparator());
    if (paths.empty()) return;
    const std::string& any = paths.front();
    // The substring up to the name keeps the final separator, as in "C:\\Movies\\".
    std::string folder = any.substr(0, server::utf8FileNameOffset(any));
    // Without its final separator, unless that is all of a root ("/", "C:\\").
    if (folder.size() > 1 && folder[folder.size() - 2] != ':') folder.pop_back();
    selectLocalMedia(ui, {folder});
}
