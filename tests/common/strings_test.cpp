/*
 * Checks ASCII-only case folding in comparison and search, token lookup in comma-separated lists
 * such as HTTP header values, trimming at two widths, and strict unsigned parsing. Only A–Z fold,
 * so punctuation 0x20 apart and letters beyond ASCII still differ.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

TEST(AsciiCase, ComparesAndFindsFoldingOnlyAsciiLetters) {
    struct {
        std::string_view a, b;
        bool equal, aStartsWithB;
    } cases[] = {
        {"Content-Length", "content-LENGTH", true, true},
        {"Range: bytes=0-", "range:", false, true},
        {"Ran", "Range:", false, false},
        {"", "", true, true},
        {"[\\]", "{|}", false, false},  // the bytes 0x20 above '[', '\', ']' are no upper case
        {"\xc3\x84", "\xc3\xa4", false, false},  // letters beyond ASCII keep their case
    };
    // startsWithIgnoringCase is false whenever the prefix is longer than the text, as "Ran"
    // against "Range:" shows.
    for (const auto& c : cases) {
        EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(startsWithIgnoringCase(c.a, c.b), c.aStartsWithB) << c.a << " / " << c.b;
    }
    // "_airplay._tcp." is 14 bytes, so the match starts there despite the case difference.
    EXPECT_EQ(findIgnoringCase("_airplay._tcp._AMZN-WPLAY._tcp", "_amzn-wplay"), 14u);
    // The search begins at the given offset: from 1 in "abcABC" the first match is "ABC" at 3. A
    // needle longer than the text gives npos.
    EXPECT_EQ(findIgnoringCase("abcABC", "abc", 1), 3u);
    EXPECT_EQ(findIgnoringCase("ab", "abc"), std::string_view::npos);
}

TEST(AsciiCase, ListTokensAreWholeItems) {
    struct {
        std::string_view list, token;
        bool has;
    } cases[] = {
        {"chunked", "chunked", true},
        {"gzip,\tChunked ", "chunked", true},
        {"x-chunked", "chunked", false},
        {"keep-alive, close", "close", true},
        {"closed", "close", false},
        {"", "close", false},
    };
    // A token counts only as a whole list item, after trimming spaces and tabs and ignoring case,
    // so "x-chunked" and "closed" do not match.
    for (const auto& c : cases) EXPECT_EQ(listHasToken(c.list, c.token), c.has) << c.list;
}

TEST(Trim, BlanksOrAllWhitespace) {
    struct {
        std::string_view in, blanks, whitespace;
    } cases[] = {
        {" \tvalue\t ", "value", "value"},
        {"\r\n value \r\n", "\r\n value \r\n", "value"},
        {"a b", "a b", "a b"},
        {" \t\r\n", "\r\n", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // trimBlanks removes only spaces and tabs, so CR and LF stay. trimWhitespace removes those
        // too, which can leave an empty result.
        EXPECT_EQ(trimBlanks(c.in), c.blanks);
        EXPECT_EQ(trimWhitespace(c.in), c.whitespace);
    }
}

TEST(ParseUnsigned, DigitsOnlyAndNoOverflow) {
    struct {
        std::string_view text;
        int base;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0", 10, 0},
        {"2049", 10, 2049},
        {"007", 10, 7},
        {"18446744073709551615", 10, UINT64_MAX},
        {"18446744073709551616", 10, std::nullopt},
        {"ffffffffffffffff", 16, UINT64_MAX},
        {"10000000000000000", 16, std::nullopt},
        {"aF", 16, 0xAF},
        {"aF", 10, std::nullopt},
        {"", 10, std::nullopt},
        {"+1", 10, std::nullopt},
        {" 1", 10, std::nullopt},
        {"1 ", 10, std::nullopt},
        {"0x10", 16, std::nullopt},
    };
    // Any sign, blank or "0x" prefix is rejected, while leading zeros are allowed. A value one
    // past UINT64_MAX, in either base, gives nullopt instead of wrapping.
    for (const auto& c : cases) EXPECT_EQ(parseUnsigned(c.text, c.base), c.value) << c.text;
    EXPECT_EQ(hexDigitValue('g'), -1);
    EXPECT_EQ(hexDigitValue('B'), 11);
}
