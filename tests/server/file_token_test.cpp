/*
 * Checks the file token helpers. fileTokenText turns bytes into lowercase hex, and newFileToken
 * yields fresh 32-digit hex tokens. targetCarriesToken accepts a request target only when it is a
 * slash, the whole token, and then nothing, a '/' or a '?'. The match tables pin down that the
 * comparison is exact on the raw bytes: no percent-decoding, no case folding, no host before the
 * path and no doubled slash.
 */
#include "server/file_token.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace server {
namespace {

using namespace std::string_literals;

TEST(FileToken, TextIsTwoLowercaseHexDigitsPerByteInOrder) {
    // The pairs 0x0f/0x10 and 0x7f/0x80 cross digit boundaries, so each byte must come out as
    // exactly two digits with a leading zero, and bytes above 0x7f must not turn into a widened
    // negative value.
    const unsigned char bytes[] = {0x00, 0x01, 0x0f, 0x10, 0x7f, 0x80, 0xa5, 0xfe, 0xff};
    EXPECT_EQ(fileTokenText(bytes, sizeof bytes), "00010f107f80a5feff");
    // A length of zero yields the empty string whatever the pointer holds.
    EXPECT_EQ(fileTokenText(bytes, 0), "");
}

TEST(FileToken, FreshTokensAreLongLowercaseHexAndNeverRepeat) {
    std::set<std::string> seen;
    // A repeat within 2000 draws fails the test; 32 hex digits give 128 bits per token.
    for (int i = 0; i < 2000; ++i) {
        const std::string token = newFileToken();
        // ASSERT stops at the first wrong length so the later checks never run on a malformed
        // token.
        ASSERT_EQ(token.size(), 32u) << token;
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        EXPECT_TRUE(seen.insert(token).second) << "repeated " << token;
    }
}

TEST(FileToken, OnlyATargetStartingWithTheWholeTokenMatches) {
    // Built by appending: a text literal before a temporary trips a false warning of GCC 12.
    const std::string slash = "/";
    const std::string t = "0123456789abcdef0123456789abcdef";
    const std::string old = "fedcba9876543210fedcba9876543210";
    std::string oneChanged = t;
    // Differs only in the last digit, so any comparison shorter than the whole token would wrongly
    // match it.
    oneChanged[31] = 'e';
    std::string firstChanged = t;
    firstChanged[0] = '1';
    struct Case {
        std::string target;
        bool match;
    };
    // After the token a match needs the end of the target, a '/' or a '?'; any other character,
    // such as '0', '.', '#' or a NUL, makes it another path.
    const Case cases[] = {
        {slash + t, true},
        {slash + t + "/", true},
        {slash + t + "/clip.mp4", true},
        {slash + t + "/%E5%BD%B1.mkv", true},
        {slash + t + "/any/name?x=y", true},
        {slash + t + "/clip.mp4?x=y&z", true},
        {slash + t + "?q", true},
        {"", false},
        {"/", false},
        {"/clip.mp4", false},
        {slash + old + "/clip.mp4", false},
        {slash + t.substr(0, 31), false},
        {slash + t.substr(0, 31) + "/clip.mp4", false},
        {slash + oneChanged + "/clip.mp4", false},
        {slash + firstChanged + "/clip.mp4", false},
        {slash + t + "0/clip.mp4", false},
        {slash + t + ".mp4", false},
        {slash + t + "#x", false},
        {slash + "clip.mp4/" + t, false},
        {slash + slash + t + "/clip.mp4", false},
        {t + "/clip.mp4", false},
        {std::string("http://10.0.0.2:11661/") + t + "/clip.mp4", false},
        // Percent-encoded or re-cased forms of the same text are other paths.
        {slash + "%30" + t.substr(1) + "/clip.mp4", false},
        {slash + t.substr(0, 10) + "%61" + t.substr(11) + "/clip.mp4", false},
        {"/0123456789ABCDEF0123456789ABCDEF/clip.mp4", false},
        {slash + t + "\0"s, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(targetCarriesToken(c.target, t), c.match) << '"' << c.target << '"';
    }
}

TEST(FileToken, EmptyTokenMatchesNothing) {
    // The empty string is a prefix of every target, yet each of these must still be refused.
    for (const char* target : {"", "/", "//", "/?", "/x", "/?q"}) {
        EXPECT_FALSE(targetCarriesToken(target, "")) << target;
    }
}

}  // namespace
}  // namespace server
