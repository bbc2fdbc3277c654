/*
 * Checks the HTTP helpers for subtitles: whether a request head asks for caption info and the
 * header added in reply, whether a target or an Accept header names SubRip, the response head
 * built from a range decision, and where the file name starts in a path. Each check feeds a
 * literal to one helper and compares the result exactly.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/media_http.h"

namespace server {
namespace {

TEST(SubtitleHttp, CaptionInfoIsAddedOnlyWhenAskedAndSafe) {
    // A complete head ending in its blank line, so any added header has to go in before that blank
    // line.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    const std::string url = "http://10.0.0.1:11661/tok/a%20b.srt";
    const struct {
        std::string request;
        bool asks;
    } requests[] = {
        {"GET /t/a.mp4 HTTP/1.1\r\ngetcaptionInfo.sec: 1\r\n\r\n", true},
        {"HEAD /t/a.mp4 HTTP/1.1\r\nHost: x\r\nGETCAPTIONINFO.SEC:1\r\n\r\n", true},
        {"GET /t/a.mp4 HTTP/1.1\r\ngetcaptionInfo.sec: 0\r\n\r\n", false},
        {"GET /t/a.mp4 HTTP/1.1\r\ngetcaptionInfo.secret: 1\r\n\r\n", false},
        // Past the head's blank line it is a body, not a header.
        {"GET /t/a.mp4 HTTP/1.1\r\n\r\ngetcaptionInfo.sec: 1\r\n", false},
        {"GET /t/a.mp4 HTTP/1.1\r\n\r\n", false},
    };
    // Taken together, the rows show that the header name matches in any case, the value must be 1
    // with or without a space, a longer name does not match, HEAD counts as well as GET, and only
    // lines before the blank line are read.
    for (const auto& r : requests) EXPECT_EQ(requestAsksCaptionInfo(r.request), r.asks) << r.request;

    EXPECT_EQ(withCaptionInfo(head, url),
              "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nCaptionInfo.sec: " + url + "\r\n\r\n");
    // An empty URL leaves the head unchanged.
    EXPECT_EQ(withCaptionInfo(head, ""), head);
    // A URL carrying CR LF would start a new header line, so the head comes back unchanged.
    EXPECT_EQ(withCaptionInfo(head, "http://x/a\r\nSet-Cookie: y"), head);
}

TEST(SubtitleHttp, SubtitleTargetsAndHeads) {
    EXPECT_TRUE(targetNamesSubtitle("/tok/Film.srt"));
    // The extension matches in any case and the query is cut off first, so a .srt inside the query
    // does not count either.
    EXPECT_TRUE(targetNamesSubtitle("/tok/Film.SRT?x=1"));
    EXPECT_FALSE(targetNamesSubtitle("/tok/Film.mp4"));
    EXPECT_FALSE(targetNamesSubtitle("/tok/Film.mp4?x.srt"));
    // A bare segment named srt has no extension, so it does not name a subtitle.
    EXPECT_FALSE(targetNamesSubtitle("/srt"));

    // The media type is found in any case inside a comma list; a bare wildcard is not enough.
    EXPECT_TRUE(requestAcceptsSubrip("GET / HTTP/1.1\r\nAccept: text/*, Application/X-SubRip\r\n\r\n"));
    EXPECT_FALSE(requestAcceptsSubrip("GET / HTTP/1.1\r\nAccept: */*\r\n\r\n"));

    RangeDecision whole;
    whole.kind = RangeDecision::Kind::Whole;
    whole.last = 99;
    // A whole response gets status 200, Content-Length 100 and no Content-Range; false selects
    // text/srt.
    EXPECT_EQ(buildSubtitleHead(whole, 100, false),
              "HTTP/1.1 200 OK\r\nContent-Type: text/srt\r\nContent-Length: 100\r\n"
              "Accept-Ranges: bytes\r\n\r\n");
    RangeDecision part;
    part.kind = RangeDecision::Kind::Partial;
    part.first = 10;
    part.last = 19;
    // Bytes 10 to 19 give Content-Length 19 - 10 + 1 = 10 and a Content-Range with the total of
    // 100; true selects application/x-subrip.
    EXPECT_EQ(buildSubtitleHead(part, 100, true),
              "HTTP/1.1 206 Partial Content\r\nContent-Type: application/x-subrip\r\n"
              "Content-Range: bytes 10-19/100\r\nContent-Length: 10\r\nAccept-Ranges: bytes\r\n\r\n");
    RangeDecision none;
    none.kind = RangeDecision::Kind::Unsatisfiable;
    // An unsatisfiable decision gives the shared constant head, whatever the size and flag.
    EXPECT_EQ(buildSubtitleHead(none, 100, false), RESPONSE_RANGE_NOT_SATISFIABLE);

    // The result is the index just after the last separator: C, colon, backslash, V and backslash
    // take 0 to 4, three non-ASCII bytes take 5 to 7, and the backslash is at 8, so the name
    // starts at 9.
    EXPECT_EQ(utf8FileNameOffset("C:\\V\\\xe5\xbd\xb1\\a.mp4"), 9u);
    // 日 then a slash: read as GBK, the slash would be the second byte of a character.
    EXPECT_EQ(utf8FileNameOffset("/home/\xe6\x97\xa5/a.mp4"), 10u);
    // The second path gives 10 the same way: /home/ takes 0 to 5, three bytes take 6 to 8, and the
    // slash is at 9. With no separator at all the offset is 0.
    EXPECT_EQ(utf8FileNameOffset("a.mp4"), 0u);
}

}  // namespace
}  // namespace server
