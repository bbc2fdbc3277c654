#include "platform/codepage.h"

namespace codepage {

namespace {

// Whether byte can be the second of a two-byte character: in every double-byte code page of
// Windows it is 0x40 or above, so '/' and the digits never are.
bool canBeTrailByte(unsigned char byte) {
    return byte >= 0x40;
}

// Calls visit(offset, length) for each character of text. A lead byte at the very end, or
// before a byte that cannot follow it, is a character of one byte.
template <typename Visit>
void eachCharacter(std::string_view text, CodePage page, Visit visit) {
    std::size_t at = 0;
    while (at < text.size()) {
        const bool pair = at + 1 < text.size() &&
                          isLeadByte(static_cast<unsigned char>(text[at]), page) &&
                          canBeTrailByte(static_cast<unsigned char>(text[at + 1]));
        const std::size_t length = pair ? 2 : 1;
        if (!visit(at, length)) return;
        at += length;
    }
}

}  // namespace

std::size_t characterPrefix(std::string_view text, std::size_t maxBytes, CodePage page) {
    if (text.size() <= maxBytes) return text.size();
    std::size_t end = 0;
    eachCharacter(text, page, [&](std::size_t at, std::size_t length) {
        if (at + length > maxBytes) return false;
        end = at + length;
        return true;
    });
    return end;
}

std::size_t afterLastSeparator(std::string_view path, CodePage page) {
    std::size_t after = 0;
    eachCharacter(path, page, [&](std::size_t at, std::size_t length) {
        if (length == 1 && (path[at] == '/' || path[at] == '\\')) after = at + 1;
        return true;
    });
    return after;
}

std::u16string fromUtf16Bytes(std::string_view bytes, bool bigEndian) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        out.push_back(static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a)));
    }
    return out;
}

}  // namespace codepage
