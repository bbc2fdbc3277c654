/*
 * Checks UTF-8 decoding to UTF-16, where every bad byte, cut sequence, overlong form or encoded
 * surrogate becomes U+FFFD. It also checks that isUtf8 rejects the same inputs, that length cuts
 * never split a character, and that encoding works for each length from one to four bytes.
 */
#include "common/utf.h"

#include <gtest/gtest.h>

TEST(Utf8, ConvertsLikeTheCodePageCallAndCutsOnBoundaries) {
    EXPECT_EQ(utf8ToUtf16("Living Room"), u"Living Room");
    EXPECT_EQ(utf8ToUtf16("\xe5\xae\xa2\xe5\x8e\x85"), u"\u5ba2\u5385");  // 客厅
    EXPECT_EQ(utf8ToUtf16("\xf0\x9f\x93\xba"), u"\U0001F4FA");            // a TV, a pair
    EXPECT_EQ(utf8ToUtf16("a\xff"
                          "b"),
              u"a\uFFFDb");
    EXPECT_EQ(utf8ToUtf16("a\xe5\xae"), u"a\uFFFD");      // cut sequence at the end
    // Each byte of the overlong form gives its own U+FFFD, while the two-byte cut sequence above
    // gives only one.
    EXPECT_EQ(utf8ToUtf16("\xc0\xaf"), u"\uFFFD\uFFFD");  // overlong form
    EXPECT_EQ(utf8ToUtf16("\xed\xa0\x80"), u"\uFFFD");    // a lone surrogate
    // The same malformed texts are not UTF-8; whole characters of every length are.
    for (const char* bad : {"a\xff", "a\xe5\xae", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                            "\xb5\xe7\xd3\xb0"})  // the last is GBK, not UTF-8
        EXPECT_FALSE(isUtf8(bad)) << bad;
    EXPECT_TRUE(isUtf8(""));
    EXPECT_TRUE(isUtf8("a \xe5\xae\xa2\xc2\x80\xf0\x9f\x93\xba\xef\xbf\xbd"));
    // The cut is in bytes: a limit of 4 would end inside the three-byte character after "ab", so
    // only "ab" stays.
    EXPECT_EQ(cutUtf8("ab\xe5\xae\xa2", 4), "ab");
    // cutUtf16 counts code units: a limit of 4 would split the surrogate pair, so the pair is
    // dropped, while 5 keeps it.
    EXPECT_EQ(cutUtf16(u"abc\U0001F4FA", 4), u"abc");
    EXPECT_EQ(cutUtf16(u"abc\U0001F4FA", 5), u"abc\U0001F4FA");
}

TEST(Utf8, EncodesEachLengthAndReadsBack) {
    struct {
        char32_t cp;
        const char* utf8;
    } cases[] = {
        {U'A', "A"},
        {0x7F, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x4E0D, "\xe4\xb8\x8d"},
        {0xFFFD, "\xef\xbf\xbd"},
        {0x1F4FA, "\xf0\x9f\x93\xba"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        appendUtf8(out, c.cp);
        EXPECT_EQ(out, std::string("x") + c.utf8) << static_cast<unsigned>(c.cp);
        const std::u16string back = utf8ToUtf16(c.utf8);
        // Rebuilds the code point from a surrogate pair. For 0x1F4FA the pair is D83D DCFA, giving
        // 0x10000 + (0x3D << 10) + 0xFA.
        const char32_t read = back.size() == 2
                                  ? 0x10000 + ((back[0] - 0xD800) << 10) + (back[1] - 0xDC00)
                                  : back[0];
        EXPECT_EQ(read, c.cp);
    }
}
