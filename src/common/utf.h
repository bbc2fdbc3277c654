#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 and UTF-16 helpers: cuts that never split a character, and the conversions.

// The longest prefix of UTF-8 text that has at most maxBytes bytes and does not end inside
// a character.
std::string_view cutUtf8(std::string_view text, std::size_t maxBytes);

// UTF-8 to UTF-16 as the platform's code-page 65001 conversion does it: each malformed or
// cut sequence becomes U+FFFD; characters above U+FFFF become surrogate pairs.
std::u16string utf8ToUtf16(std::string_view text);

// Whether text is well-formed UTF-8 throughout: no stray, cut or overlong sequence, no
// surrogate, nothing above U+10FFFF.
bool isUtf8(std::string_view text);
// The longest prefix of UTF-16 text with at most maxUnits units that does not split a pair.
std::u16string_view cutUtf16(std::u16string_view text, std::size_t maxUnits);

// Appends code point cp (at most U+10FFFF, not a surrogate) to out as UTF-8.
void appendUtf8(std::string& out, char32_t cp);
