#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// ASCII text helpers for the protocol readers: header names, tokens and numbers are ASCII,
// so letters beyond it are never folded.

char lowerAscii(char c);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);
// Position of needle in haystack from `from`, ASCII case ignored; npos when absent.
std::size_t findIgnoringCase(std::string_view haystack, std::string_view needle,
                             std::size_t from = 0);
// Whether a comma-separated list (a header value) holds token as one of its items, blanks
// around the items and case ignored.
bool listHasToken(std::string_view list, std::string_view token);

// Blanks and tabs removed from both ends.
std::string_view trimBlanks(std::string_view text);
// Blanks, tabs and line breaks removed from both ends.
std::string_view trimWhitespace(std::string_view text);

// The value of a hexadecimal digit, or -1.
int hexDigitValue(char c);
// Digits only (no sign, no blanks, not empty) in base 10 or 16; nothing when the text holds
// anything else or the value does not fit.
std::optional<std::uint64_t> parseUnsigned(std::string_view digits, int base = 10);
