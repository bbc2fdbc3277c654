#include "channels/playlist.h"

#include "common/strings.h"
#include "common/utf.h"
#include "platform/codepage.h"

namespace playlist {

using codepage::CodePage;

namespace {

constexpr std::size_t npos = std::string_view::npos;

std::string_view cutAtNul(std::string_view s) {
    const std::size_t nul = s.find('\0');
    return nul == npos ? s : s.substr(0, nul);
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// The line that starts at `from`: its text (without the LF, and without a CR right before
// the LF) and where the next line starts (npos after the last line).
struct Line {
    std::string_view text;
    std::size_t next;
};

Line lineAt(std::string_view text, std::size_t from) {
    const std::size_t lf = text.find('\n', from);
    if (lf == npos) return {text.substr(from), npos};
    std::size_t end = lf;
    if (end > from && text[end - 1] == '\r') --end;
    return {text.substr(from, end - from), lf + 1};
}

std::u16string utf16FromBytes(std::string_view bytes, bool bigEndian) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        const char16_t unit =
            bigEndian ? static_cast<char16_t>(b0 << 8 | b1) : static_cast<char16_t>(b1 << 8 | b0);
        if (unit == 0) break;
        out.push_back(unit);
    }
    return out;
}

// Malformed sequences become U+FFFD, so that every row holds well-formed UTF-8. Only the
// runs of high bytes need looking at: no UTF-8 sequence, valid or not, runs across an ASCII
// byte, and most of a playlist (its URLs and markers) is ASCII.
std::string wellFormedUtf8(std::string_view text) {
    if (isUtf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    auto high = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = i;
        while (j < text.size() && !high(text[j])) ++j;
        out.append(text, i, j - i);
        std::size_t k = j;
        while (k < text.size() && high(text[k])) ++k;
        if (k > j)
            out += codepage::fromUtf16(codepage::toUtf16(text.substr(j, k - j), CodePage::Utf8),
                                       CodePage::Utf8);
        i = k;
    }
    return out;
}

}  // namespace

namespace {

// A file saved twice by an editor that adds a mark each time starts with two: none of them
// is text, or "#EXTM3U" would no longer open the file.
std::string withoutLeadingMarks(std::string text) {
    std::size_t at = 0;
    while (text.compare(at, 3, "\xEF\xBB\xBF") == 0) at += 3;
    text.erase(0, at);
    return text;
}

}  // namespace

std::string decodePlaylistText(std::string_view fileBytes) {
    if (startsWith(fileBytes, "\xFF\xFE"))
        return withoutLeadingMarks(
            codepage::fromUtf16(utf16FromBytes(fileBytes.substr(2), false), CodePage::Utf8));
    if (startsWith(fileBytes, "\xFE\xFF"))
        return withoutLeadingMarks(
            codepage::fromUtf16(utf16FromBytes(fileBytes.substr(2), true), CodePage::Utf8));
    return withoutLeadingMarks(wellFormedUtf8(cutAtNul(fileBytes)));
}

namespace {

// Where the next entry's info line begins: a line that starts with "#EXTINF" (or "EXTINF").
// The word inside a directive ("#EXTGRP:EXTINF list") or a URL starts no entry.
std::size_t nextInfoLine(std::string_view text, std::size_t from) {
    for (std::size_t at = text.find("EXTINF", from); at != npos; at = text.find("EXTINF", at + 1)) {
        std::size_t lineStart = at;
        if (lineStart > 0 && text[lineStart - 1] == '#') --lineStart;
        if (lineStart == 0 || text[lineStart - 1] == '\n' || text[lineStart - 1] == '\r') return at;
    }
    return npos;
}

}  // namespace

M3u8Result parseM3u8Playlist(std::string_view text) {
    M3u8Result r;
    r.headOk = startsWith(text, "#EXTM3U");
    std::size_t pos = 0;
    for (;;) {
        const std::size_t inf = text.find("EXTINF", pos);
        if (inf == npos) break;
        const Line info = lineAt(text, inf);
        // Only the info line's own comma starts a name; an info line without one gives an
        // entry with an empty name rather than taking a comma from the lines below.
        const std::size_t comma = info.text.find(',');
        const std::string_view name =
            comma == npos ? std::string_view{} : info.text.substr(comma + 1);
        if (info.next == npos) break;  // the name is the last line: no URL follows

        // The URL is searched for only up to the next entry, so an entry without one never
        // takes its neighbour's URL. Directive lines ('#') are passed over, whatever they hold
        // (#EXTVLCOPT:http-referrer=... is not a stream).
        const std::size_t nextInf = nextInfoLine(text, info.next);
        std::size_t url = npos;
        Line urlLine{};
        for (std::size_t at = info.next; at != npos && at < nextInf;) {
            const Line l = lineAt(text, at);
            if (l.text.empty() || l.text.front() != '#') {
                const std::size_t h = l.text.find("http");
                if (h != npos) {
                    url = at + h;
                    urlLine = l;
                    break;
                }
            }
            at = l.next;
        }
        if (url == npos) {
            if (nextInf == npos) break;
            pos = nextInf;
            continue;
        }
        const std::size_t urlEnd =
            static_cast<std::size_t>(urlLine.text.data() - text.data()) + urlLine.text.size();
        r.entries.push_back({std::string(name), std::string(text.substr(url, urlEnd - url))});
        if (urlLine.next == npos) break;
        pos = urlLine.next;
    }
    return r;
}

TxtResult parseTxtPlaylist(std::string_view text) {
    TxtResult r;
    r.anyComma = text.find(',') != npos;
    if (!r.anyComma) return r;
    for (std::size_t at = 0; at != npos && at < text.size();) {
        const Line l = lineAt(text, at);
        const std::size_t comma = l.text.find(',');
        if (comma != npos)
            r.entries.push_back(
                {std::string(l.text.substr(0, comma)), std::string(l.text.substr(comma + 1))});
        at = l.next;
    }
    return r;
}

std::string writeTxtPlaylist(const std::vector<ui::Channel>& rows) {
    std::string out;
    std::string line;
    for (const auto& row : rows) {
        line.assign(cutAtNul(row.name));
        line += ',';
        line += cutAtNul(row.url);
        line += "\r\n";
        out += line;
    }
    return out;
}

std::string writeM3u8Playlist(const std::vector<ui::Channel>& rows) {
    std::string out = "#EXTM3U\r\n";
    std::string line;
    for (const auto& row : rows) {
        line.assign("#EXTINF:-1 ,");
        line += cutAtNul(row.name);
        line += "\r\n";
        out += line;
        line.assign(cutAtNul(row.url));
        line += "\r\n";
        out += line;
    }
    return out;
}

std::vector<SelectedFile> selectedFiles(std::string_view buffer, std::size_t fileOffset,
                                        char separator) {
    std::vector<SelectedFile> out;
    const std::string_view first = cutAtNul(buffer);
    if (fileOffset <= first.size()) {
        // The offset points inside the first string: one full path.
        if (fileOffset == first.size()) return out;
        out.push_back({std::string(first), std::string(first.substr(fileOffset))});
        return out;
    }
    std::string directory(first);
    // Only a drive's root ends with the separator; elsewhere the last byte may be the second
    // half of a character that looks like one (GBK 0x5C).
    if (!directory.empty() &&
        codepage::afterLastSeparator(directory, codepage::CodePage::Ansi) != directory.size()) {
        directory += separator;
    }
    for (std::size_t at = fileOffset; at < buffer.size() && buffer[at] != '\0';) {
        const std::string_view name = cutAtNul(buffer.substr(at));
        out.push_back({directory + std::string(name), std::string(name)});
        at += name.size() + 1;
    }
    return out;
}

ImportKind importKindFor(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == npos) return ImportKind::None;
    const std::string_view ext = name.substr(dot);
    if (equalsIgnoringCase(ext, ".m3u8")) return ImportKind::M3u8;
    if (equalsIgnoringCase(ext, ".txt")) return ImportKind::Txt;
    return ImportKind::None;
}

ExportFormat exportFormatFor(std::string_view path) {
    const std::size_t slash = path.find_last_of("\\/");
    const std::string_view name = slash == npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == npos) return ExportFormat::None;
    const std::string_view ext = name.substr(dot + 1);
    if (ext == "txt") return ExportFormat::Txt;
    if (ext == "m3u8") return ExportFormat::M3u8;
    return ExportFormat::None;
}

}  // namespace playlist
