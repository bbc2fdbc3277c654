#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Small text helpers shared by the discovery readers.

// ASCII letters compared without case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// Position of needle in haystack from `from`, ASCII case ignored; npos when absent.
std::size_t findIgnoringCase(std::string_view haystack, std::string_view needle,
                             std::size_t from = 0);
// Blanks and tabs removed from both ends.
std::string_view trimBlanks(std::string_view text);

// The longest prefix of UTF-8 text that has at most maxBytes bytes and does not end inside
// a character.
std::string_view cutUtf8(std::string_view text, std::size_t maxBytes);

// UTF-8 to UTF-16 as the platform's code-page 65001 conversion does it: each malformed or
// cut sequence becomes U+FFFD; characters above U+FFFF become surrogate pairs.
std::u16string utf8ToUtf16(std::string_view text);
// The longest prefix of UTF-16 text with at most maxUnits units that does not split a pair.
std::u16string_view cutUtf16(std::u16string_view text, std::size_t maxUnits);
