#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>

using codepage::CodePage;

namespace {

struct DecodeCase {
    const char* what;
    std::string bytes;
    CodePage from;
    std::u16string want;
};

struct EncodeCase {
    const char* what;
    std::u16string text;
    CodePage to;
    std::string want;
};

using namespace std::string_literals;

}  // namespace

// The same table runs natively (iconv) and under Wine (the Windows calls): both sides must
// turn the same bytes into the same characters.
TEST(CodePage, DecodesTheSameOnEveryPlatform) {
    const DecodeCase cases[] = {
        {"empty", "", CodePage::Utf8, u""},
        {"ascii", "http://a/b?c=1&d", CodePage::Utf8, u"http://a/b?c=1&d"},
        {"chinese utf-8", "\xE9\xA2\x91\xE9\x81\x93", CodePage::Utf8, u"\u9891\u9053"},
        {"outside the BMP", "\xF0\x9F\x98\x80", CodePage::Utf8, u"\xD83D\xDE00"},
        {"invalid byte",
         "a\xFF"
         "b",
         CodePage::Utf8, u"a\uFFFDb"},
        {"nul is a character", "a\0b"s, CodePage::Utf8, u"a\0b"s},
        {"chinese gbk", "\xC6\xB5\xB5\xC0", CodePage::Gbk, u"\u9891\u9053"},
        {"gbk euro", "\x80", CodePage::Gbk, u"\u20AC"},
        {"gbk mixed", "CCTV\xBA\xFE\xC4\xCF", CodePage::Gbk, u"CCTV\u6E56\u5357"},
    };
    for (const auto& c : cases) EXPECT_EQ(codepage::toUtf16(c.bytes, c.from), c.want) << c.what;
}

TEST(CodePage, EncodesTheSameOnEveryPlatform) {
    const EncodeCase cases[] = {
        {"empty", u"", CodePage::Gbk, ""},
        {"chinese to gbk", u"\u9891\u9053", CodePage::Gbk, "\xC6\xB5\xB5\xC0"},
        {"euro to gbk", u"\u20AC", CodePage::Gbk, "\x80"},
        {"thai is not in gbk", u"a\u0E01b", CodePage::Gbk, "a?b"},
        {"replacement char is not in gbk", u"\uFFFD", CodePage::Gbk, "?"},
        {"chinese to utf-8", u"\u9891\u9053", CodePage::Utf8, "\xE9\xA2\x91\xE9\x81\x93"},
        {"pair to utf-8", u"\xD83D\xDE00", CodePage::Utf8, "\xF0\x9F\x98\x80"},
        {"nul is a character", u"a\0b"s, CodePage::Utf8, "a\0b"s},
    };
    for (const auto& c : cases) EXPECT_EQ(codepage::fromUtf16(c.text, c.to), c.want) << c.what;
}

TEST(CodePage, LongTextRoundTripsThroughGbk) {
    // Longer than any first guess of the output size, to exercise growing the buffer.
    std::u16string text;
    for (int i = 0; i < 20000; ++i) text += (i % 3 == 0) ? u'\u4E2D' : u'x';
    const std::string gbk = codepage::fromUtf16(text, CodePage::Gbk);
    EXPECT_EQ(gbk.size(), 20000u + 20000u / 3 + 1);
    EXPECT_EQ(codepage::toUtf16(gbk, CodePage::Gbk), text);
    EXPECT_EQ(codepage::toUtf16(codepage::fromUtf16(text, CodePage::Utf8), CodePage::Utf8), text);
}

// The address list holds GBK text: the ANSI code page must be 936 where the tool runs. Under
// Wine that takes LANG=zh_CN.UTF-8; outside Windows it always holds.
TEST(CodePage, AnsiIsGbk) {
    const unsigned acp = codepage::codePageNumber(CodePage::Ansi);
    if (acp != 936) {
        if (std::getenv("CI")) FAIL() << "ANSI code page is " << acp << ", not 936";
        GTEST_SKIP() << "ANSI code page is " << acp << " (run Wine with LANG=zh_CN.UTF-8)";
    }
    EXPECT_EQ(codepage::fromUtf16(u"\u9891\u9053", CodePage::Ansi), "\xC6\xB5\xB5\xC0");
}

// GBK characters whose second byte is 0x5C look like a backslash byte by byte: 運 is DF 5C,
// 淺 9C 5C. A path is walked character by character from its start.
TEST(CodePage, TwoByteCharactersAreWalkedWhole) {
    struct {
        const char* what;
        std::string path;
        std::size_t nameAt;
    } separators[] = {
        {"plain path", "C:\\Videos\\a.mp4", 10},
        {"a folder ending in 0x5C as a second byte", "D:\\\xDF\x5C", 3},
        {"a file name holding one", "C:\\V\\\x9C\x5C\xB2\xDD.mp4", 5},
        {"slash is never a second byte", "/tmp/\xE4\xB8\xAD/a", 9},
        {"a lead byte at the very end", "C:\\a\\\xB2", 5},
        {"no separator", "\xDF\x5C", 0},
    };
    for (const auto& c : separators) {
        EXPECT_EQ(codepage::afterLastSeparator(c.path, CodePage::Gbk), c.nameAt) << c.what;
        // UTF-8 has no such bytes: every separator byte is one.
        EXPECT_EQ(codepage::afterLastSeparator("C:\\V\\a", CodePage::Utf8), 5u);
    }

    const std::string text = "ab\xC6\xB5\xB5\xC0";  // ab频道
    const std::size_t prefixes[] = {0, 1, 2, 2, 4, 4, 6, 6};
    for (std::size_t max = 0; max < 8; ++max) {
        EXPECT_EQ(codepage::characterPrefix(text, max, CodePage::Gbk), prefixes[max]) << max;
    }
}
