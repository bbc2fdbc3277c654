/*
 * Turns XML-escaped text back into UTF-8 in one pass, copying plain bytes and replacing each
 * recognised entity with the UTF-8 of its code point.
 */
#include "common/xml_text.h"

#include <cstdint>
#include <optional>

#include "common/strings.h"
#include "common/utf.h"

std::string unescapeXml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out.push_back(text[i++]);
            continue;
        }
        const std::size_t semi = text.find(';', i);
        // An entity name longer than 11 bytes, or no semicolon at all, is not decoded: the
        // ampersand is copied and the scan resumes after it, so "&amp" with no ";" stays as typed.
        if (semi == std::string_view::npos || semi - i > 12) {
            out.push_back(text[i++]);
            continue;
        }
        const std::string_view entity = text.substr(i + 1, semi - i - 1);
        std::optional<std::uint32_t> cp;
        if (entity == "amp")
            cp = '&';
        else if (entity == "lt")
            cp = '<';
        else if (entity == "gt")
            cp = '>';
        else if (entity == "quot")
            cp = '"';
        else if (entity == "apos")
            cp = '\'';
        else if (entity.size() > 1 && entity[0] == '#') {
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            const std::string_view digits = entity.substr(hex ? 2 : 1);
            const auto v = parseUnsigned(digits, hex ? 16 : 10);
            // Zero, surrogates and values above U+10FFFF are refused, which keeps appendUtf8's
            // precondition; "&#38;" and "&#x26;" both give "&".
            if (v && *v > 0 && *v <= 0x10FFFF && (*v < 0xD800 || *v > 0xDFFF))
                cp = static_cast<std::uint32_t>(*v);
        }
        if (!cp) {
            out.push_back(text[i++]);
            continue;
        }
        appendUtf8(out, static_cast<char32_t>(*cp));
        i = semi + 1;
    }
    return out;
}
