/*
 * ASCII-only comparing, searching, trimming and number parsing; every case-insensitive helper goes
 * through lowerAscii, so bytes of 0x80 and above are compared exactly as they are.
 */
#include "common/strings.h"

char lowerAscii(char c) {
    // Only A to Z change; other bytes, including those of multibyte characters, pass through.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    // Only the first prefix.size() bytes of text are compared.
    return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::size_t findIgnoringCase(std::string_view haystack, std::string_view needle, std::size_t from) {
    if (needle.size() > haystack.size()) return std::string_view::npos;
    // A `from` past the end finds nothing, since the loop condition fails at once.
    for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i) {
        if (equalsIgnoringCase(haystack.substr(i, needle.size()), needle)) return i;
    }
    return std::string_view::npos;
}

bool listHasToken(std::string_view list, std::string_view token) {
    std::size_t start = 0;
    // start <= size lets the loop visit the item after a trailing comma and the single item of an
    // empty list, both empty, so an empty token matches "", "a," or "a,,b"; listHasToken("gzip,
    // Chunked", "chunked") trims " Chunked" and matches.
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        if (equalsIgnoringCase(trimBlanks(list.substr(start, end - start)), token)) return true;
        start = end + 1;
    }
    return false;
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string_view trimWhitespace(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    // Text made only of whitespace, or empty, gives an empty view.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::uint64_t> parseUnsigned(std::string_view digits, int base) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        const int d = hexDigitValue(c);
        // hexDigitValue serves every base, so in base 10 'a' gives 10 and is refused by d >= base;
        // both letter cases count in base 16.
        if (d < 0 || d >= base) return std::nullopt;
        const auto b = static_cast<std::uint64_t>(base);
        // value * base + d stays within 64 bits exactly when value <= (UINT64_MAX - d) / base, so
        // the check comes before the multiply: "18446744073709551616" in base 10 is refused on its
        // last digit.
        if (value > (UINT64_MAX - static_cast<std::uint64_t>(d)) / b) return std::nullopt;
        value = value * b + static_cast<std::uint64_t>(d);
    }
    return value;
}
