/*
 * Cuts UTF-8 and UTF-16 text to a size without splitting a character, converts UTF-8 to UTF-16,
 * checks UTF-8 and writes code points as UTF-8. decodeUtf8At is the one decoder behind utf8ToUtf16
 * and isUtf8, so both accept and refuse the same bytes.
 */
#include "common/utf.h"

std::string_view cutUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    // Step back over continuation bytes to the start of the character that was cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

namespace {

// Reads the character at text[i]: its code point and its length, or nothing when the bytes
// there are malformed or cut (then `length` bytes are the bad sequence to step over).
bool decodeUtf8At(std::string_view text, std::size_t i, char32_t* codePoint, std::size_t* length) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    *length = 1;
    if (c < 0x80) {
        *codePoint = c;
        return true;
    }
    int extra;
    char32_t cp;
    char32_t min;
    // Lead bytes C0, C1 and F5 to FF are refused outright; min rejects the remaining overlong
    // forms, such as E0 80 80 for U+0000.
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
        return false;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < extra; ++k, ++j) {
        if (j >= text.size() || (static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) {
            ok = false;
            break;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(text[j]) & 0x3F);
    }
    *length = j - i;
    // Surrogate code points and values above U+10FFFF are refused even when well formed.
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    *codePoint = cp;
    return true;
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        std::size_t length = 1;
        if (!decodeUtf8At(text, i, &cp, &length)) {
            // Each malformed sequence becomes one U+FFFD; the text is never refused as a whole.
            out.push_back(0xFFFD);
        } else if (cp >= 0x10000) {
            // Code points above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, giving
            // 0xD83D and 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return out;
}

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t length = 1;
        if (!decodeUtf8At(text, i, &cp, &length)) return false;
        i += length;
    }
    return true;
}

std::u16string_view cutUtf16(std::u16string_view text, std::size_t maxUnits) {
    if (text.size() <= maxUnits) return text;
    std::size_t end = maxUnits;
    // If the last unit kept is a high surrogate it is dropped too, so a pair is never split.
    if (end > 0 && text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF) --end;
    return text.substr(0, end);
}

void appendUtf8(std::string& out, char32_t cp) {
    // The branch is chosen by the value's size alone; callers pass a valid code point.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}
