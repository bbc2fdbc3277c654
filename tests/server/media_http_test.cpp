/*
 * Tests the pure HTTP helpers behind the media server: checking and splitting the request line,
 * finding the end of the request head, parsing the Range header, deciding which bytes of a file to
 * send, picking a MIME type and media kind from the name's extension, building the exact response
 * head, and finding where a path's file name begins. The tables fix the edge cases the server
 * relies on: only GET and HEAD of HTTP/1.1 are accepted, Range is read from the head alone, and
 * offsets above 4 GiB are carried in 64-bit values.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"
#include "server/media_http.h"

namespace server {
namespace {

TEST(MediaRequestLine, AcceptsGetAndHeadOfHttp11Only) {
    struct Case {
        const char* request;
        std::optional<RequestMethod> want;
    };
    // The line must be method, one space, target, one space, HTTP/1.1 and then its end; leading
    // spaces are tolerated, but a trailing space or a line break inside the line is not. Method
    // and version are matched case-sensitively, and a line cut before its CRLF still counts.
    const Case cases[] = {
        {"GET /a.mp4 HTTP/1.1\r\nHost: x\r\n\r\n", RequestMethod::Get},
        {"GET /anything/at/all?x=1 HTTP/1.1\r\n\r\n", RequestMethod::Get},
        {"   GET / HTTP/1.1\r\n\r\n", RequestMethod::Get},
        {"GET / HTTP/1.1", RequestMethod::Get},  // cut before the line end
        {"HEAD /a.mp4 HTTP/1.1\r\n\r\n", RequestMethod::Head},
        {"get / HTTP/1.1\r\n\r\n", std::nullopt},
        {"GET / HTTP/1.0\r\n\r\n", std::nullopt},
        {"GET / http/1.1\r\n\r\n", std::nullopt},
        {"POST / HTTP/1.1\r\n\r\n", std::nullopt},
        {"GET / HTTP/1.1 \r\n\r\n", std::nullopt},
        {"GET /\r\nHTTP/1.1\r\n\r\n", std::nullopt},
        {"GET\r\n\r\n", std::nullopt},
        {"", std::nullopt},
        {"\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // The request is printed on failure so the failing row can be told apart.
        EXPECT_EQ(checkRequestLine(c.request), c.want) << '"' << c.request << '"';
    }
}

TEST(MediaRequestLine, SplitsIntoThreeTokens) {
    // Only the first line is split: the Range line after it plays no part, and the target keeps
    // its percent-escape undecoded.
    const auto line = splitRequestLine("GET /v/a%20b.mp4 HTTP/1.1\r\nRange: bytes=0-\r\n");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->method, "GET");
    EXPECT_EQ(line->target, "/v/a%20b.mp4");
    EXPECT_EQ(line->version, "HTTP/1.1");
}

TEST(MediaRequestLine, HeadIsCompleteAtTheBlankLine) {
    EXPECT_TRUE(requestHeadComplete("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    // A bare LF blank line also ends the head, not only CRLF CRLF.
    EXPECT_TRUE(requestHeadComplete("GET / HTTP/1.1\n\n"));
    // A head missing its blank line is not yet complete, so the server must keep reading.
    EXPECT_FALSE(requestHeadComplete("GET / HTTP/1.1\r\nHost: a\r\n"));
}

// Wraps a Range value in a full request head so each row varies only the value.
std::string withRange(const std::string& value) {
    return "GET /f HTTP/1.1\r\nHost: tv\r\nRange: " + value + "\r\n\r\n";
}

TEST(MediaRange, ParsesTheFormsAHeaderCanTake) {
    using Form = RangeRequest::Form;
    struct Case {
        std::string request;
        Form form;
        long long start, end, suffix;
    };
    // A start or end of -1 means absent, and a Span with end -1 is open-ended. Only the first
    // range of a list is read. An end that overflows clamps to INT64_MAX while an overflowing
    // start makes the header unparsable. A negative end such as 5--3 is kept as -3 for decideRange
    // to reject.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", Form::None, -1, -1, 0},
        {withRange("bytes=0-99"), Form::Span, 0, 99, 0},
        {withRange("bytes=500-"), Form::Span, 500, -1, 0},
        {withRange("bytes=500"), Form::Span, 500, -1, 0},
        {withRange("bytes= 7 - 3"), Form::Span, 7, -1, 0},  // '-' must follow the start
        {withRange("bytes=7- 3"), Form::Span, 7, 3, 0},
        {withRange("bytes=0-99,200-299"), Form::Span, 0, 99, 0},
        {withRange("bytes=0--1"), Form::Span, 0, -1, 0},
        {withRange("bytes=5--3"), Form::Span, 5, -3, 0},
        {withRange("bytes=0-99999999999999999999"), Form::Span, 0, INT64_MAX, 0},
        {withRange("bytes=4294967396-"), Form::Span, 4294967396LL, -1, 0},
        {withRange("bytes=-500"), Form::Suffix, -1, -1, 500},
        {withRange("bytes=-0"), Form::Suffix, -1, -1, 0},
        {withRange("bytes=-5-10"), Form::Unparsable, -1, -1, 0},
        {withRange("bytes=abc"), Form::Unparsable, -1, -1, 0},
        {withRange("bytes=-"), Form::Unparsable, -1, -1, 0},
        {withRange("items=0-5"), Form::Unparsable, -1, -1, 0},
        {withRange("bytes=99999999999999999999-"), Form::Unparsable, -1, -1, 0},
        {withRange(""), Form::Unparsable, -1, -1, 0},
        // Header names are not case-sensitive; If-Range is another header.
        {"GET / HTTP/1.1\r\nrange: bytes=10-20\r\n\r\n", Form::Span, 10, 20, 0},
        {"GET / HTTP/1.1\r\nIf-Range: \"x\"\r\nRange: bytes=10-20\r\n\r\n", Form::Span, 10, 20, 0},
        {"GET /Range:bytes=1-2 HTTP/1.1\r\n\r\n", Form::None, -1, -1, 0},
        {"GET / HTTP/1.1\r\nRange:bytes=3-4\r\n\r\n", Form::Span, 3, 4, 0},
        // Only the head counts: not a second request sent along, not a body.
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nRange: bytes=900-\r\n\r\n",
         Form::None, -1, -1, 0},
        {"GET / HTTP/1.1\n\nRange: bytes=900-\n\n", Form::None, -1, -1, 0},
    };
    for (const auto& c : cases) {
        // Only the fields of the form that was parsed are compared; the others are left unchecked.
        const RangeRequest r = parseRangeHeader(c.request);
        SCOPED_TRACE(c.request);
        EXPECT_EQ(r.form, c.form);
        if (r.form == Form::Span) {
            EXPECT_EQ(r.start, c.start);
            EXPECT_EQ(r.end, c.end);
        }
        if (r.form == Form::Suffix) {
            EXPECT_EQ(r.suffixLength, c.suffix);
        }
    }
}

TEST(MediaRange, DecisionTable) {
    using Kind = RangeDecision::Kind;
    struct Case {
        const char* range;  // nullptr: no Range header
        long long length;
        Kind kind;
        long long first, last;
    };
    // Whole means no usable Range, including an unparsable one, which falls back to the whole
    // file. WholeFromZero is a start of 0 with an open end. Partial clamps the end to length-1, so
    // 900-5000 of 1000 gives 900-999, and a suffix of 100 starts at 1000-100=900. A start at or
    // past the length, an end before the start, or a zero suffix is Unsatisfiable.
    const Case cases[] = {
        {nullptr, 1000, Kind::Whole, 0, 999},
        {"bytes=0-", 1000, Kind::WholeFromZero, 0, 999},
        {"bytes=0-99", 1000, Kind::Partial, 0, 99},
        {"bytes=0-0", 1000, Kind::Partial, 0, 0},
        {"bytes=0-999", 1000, Kind::Partial, 0, 999},
        {"bytes=0-5000", 1000, Kind::Partial, 0, 999},
        {"bytes=500-", 1000, Kind::Partial, 500, 999},
        {"bytes=900-5000", 1000, Kind::Partial, 900, 999},
        {"bytes=999-999", 1000, Kind::Partial, 999, 999},
        {"bytes=1000-", 1000, Kind::Unsatisfiable, 0, 0},
        {"bytes=1000-1000", 1000, Kind::Unsatisfiable, 0, 0},
        {"bytes=7-3", 1000, Kind::Unsatisfiable, 0, 0},
        {"bytes=5--3", 1000, Kind::Unsatisfiable, 0, 0},
        {"bytes=0--1", 1000, Kind::WholeFromZero, 0, 999},
        {"bytes=-100", 1000, Kind::Partial, 900, 999},
        {"bytes=-1", 1000, Kind::Partial, 999, 999},
        {"bytes=-5000", 1000, Kind::Partial, 0, 999},
        {"bytes=-0", 1000, Kind::Unsatisfiable, 0, 0},
        {"bytes=garbage", 1000, Kind::Whole, 0, 999},
        {"bytes=-5-10", 1000, Kind::Whole, 0, 999},
        // The empty file.
        {nullptr, 0, Kind::Whole, 0, -1},
        {"bytes=0-", 0, Kind::WholeFromZero, 0, -1},
        {"bytes=0-0", 0, Kind::Unsatisfiable, 0, 0},
        {"bytes=-10", 0, Kind::Unsatisfiable, 0, 0},
        // Above 4 GiB.
        {"bytes=5368709000-", 5368709120LL, Kind::Partial, 5368709000LL, 5368709119LL},
    };
    // For the empty file, Whole and WholeFromZero carry last = -1, so bodyLength is -1 - 0 + 1 =
    // 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range ? c.range : "(none)");
        // Without a value the request has no Range header at all, which parses as Form::None.
        const auto request = c.range ? withRange(c.range) : std::string("GET / HTTP/1.1\r\n\r\n");
        const RangeDecision d = decideRange(parseRangeHeader(request), c.length);
        EXPECT_EQ(d.kind, c.kind);
        if (d.kind != Kind::Unsatisfiable) {
            EXPECT_EQ(d.first, c.first);
            EXPECT_EQ(d.last, c.last);
            // bodyLength is last - first + 1; for bytes=-100 of 1000 that is 999 - 900 + 1 = 100.
            EXPECT_EQ(d.bodyLength(), c.last - c.first + 1);
        } else {
            EXPECT_EQ(d.bodyLength(), 0);
        }
    }
}

TEST(MediaContentType, ByTheFileNamesExtension) {
    struct Case {
        const char* name;
        const char* mime;
        MediaKind kind;
    };
    // The extension after the last '.' is matched case-insensitively, and '?', '#' and spaces
    // belong to the name. So anything after the extension, even a trailing space, makes the type
    // unknown, while a name that is only .flv still counts.
    const Case cases[] = {
        {"clip.mp4", "video/mp4", MediaKind::Video},
        {"CLIP.MKV", "video/x-matroska", MediaKind::Video},
        {"a.b.flv", "video/x-flv", MediaKind::Video},
        {".flv", "video/x-flv", MediaKind::Video},
        {"song.Mp3", "audio/mpeg", MediaKind::Audio},
        {"photo.jpg", "image/jpeg", MediaKind::Image},
        // A local name is no URL: '?' and '#' belong to it.
        {"Episode #3.mp4", "video/mp4", MediaKind::Video},
        {"what?.mkv", "video/x-matroska", MediaKind::Video},
        {"clip.mp4#1", "application/octet-stream", MediaKind::Unknown},
        {"clip.mp4?x=1", "application/octet-stream", MediaKind::Unknown},
        {"clip.flv.bin", "application/octet-stream", MediaKind::Unknown},
        {"clipmp4", "application/octet-stream", MediaKind::Unknown},
        {"clip.mp4 ", "application/octet-stream", MediaKind::Unknown},
        {"clip.", "application/octet-stream", MediaKind::Unknown},
        {"", "application/octet-stream", MediaKind::Unknown},
    };
    for (const Case& c : cases) {
        // The MIME text and the kind come back together, so both are checked for every name.
        const MediaType t = mediaTypeForFile(c.name);
        EXPECT_EQ(t.mime, c.mime) << c.name;
        EXPECT_EQ(t.kind, c.kind) << c.name;
    }
}

// The DLNA lines every answer with the file ends in: video's for video and unknown types.
constexpr char VIDEO_DLNA[] =
    "Accept-Ranges: bytes\r\ntransferMode.dlna.org: Streaming\r\n"
    "contentFeatures.dlna.org: DLNA.ORG_OP=01;DLNA.ORG_CI=0;"
    "DLNA.ORG_FLAGS=01700000000000000000000000000000\r\n";

TEST(MediaResponseHead, ExactTexts) {
    using Kind = RangeDecision::Kind;
    const std::string video = VIDEO_DLNA;
    // A Whole answer carries no Content-Range, and the ETag and DLNA lines close every head with
    // the file. The shared ETag row shows that the tag is one fixed text, the same for every size
    // and name.
    EXPECT_EQ(buildResponseHead({Kind::Whole, 0, 999}, 1000, "a.mp4"),
              "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n"
              "Content-Length: 1000\r\nETag: 2F3482B6BC5CA53E25D4799AAA0C4297\r\n" +
                  video + "\r\n");
    // WholeFromZero is still a 200 but carries Content-Range, here 0-999/1000.
    EXPECT_EQ(buildResponseHead({Kind::WholeFromZero, 0, 999}, 1000, "a.flv"),
              "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Range: bytes 0-999/1000\r\n"
              "Content-Length: 1000\r\nETag: 2F3482B6BC5CA53E25D4799AAA0C4297\r\n" +
                  video + "\r\n");
    // The empty file's range prints as 0--1/0, straight from first 0 and last -1, with
    // Content-Length 0.
    EXPECT_EQ(buildResponseHead({Kind::WholeFromZero, 0, -1}, 0, "e.mp4"),
              "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n"
              "Content-Range: bytes 0--1/0\r\nContent-Length: 0\r\n"
              "ETag: 2F3482B6BC5CA53E25D4799AAA0C4297\r\n" +
                  video + "\r\n");
    // Only 206 answers add Content-Disposition, and the name goes in as given, spaces and
    // upper-case extension included.
    EXPECT_EQ(buildResponseHead({Kind::Partial, 500, 999}, 1000, "a b.MKV"),
              "HTTP/1.1 206 Partial Content\r\nContent-Type: video/x-matroska\r\n"
              "Content-Range: bytes 500-999/1000\r\nContent-Length: 500\r\n"
              "Content-Disposition: attachment; filename=\"a b.MKV\";\r\n"
              "ETag: 2F3482B6BC5CA53E25D4799AAA0C4297\r\n" +
                  video + "\r\n");
    // Above 4 GiB the numbers print in full, and 5368709119 - 5368709000 + 1 gives the 120-byte
    // Content-Length. A name without an extension gets application/octet-stream but still video's
    // DLNA lines.
    EXPECT_EQ(buildResponseHead({Kind::Partial, 5368709000LL, 5368709119LL}, 5368709120LL, "x"),
              "HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\n"
              "Content-Range: bytes 5368709000-5368709119/5368709120\r\nContent-Length: 120\r\n"
              "Content-Disposition: attachment; filename=\"x\";\r\n"
              "ETag: 2F3482B6BC5CA53E25D4799AAA0C4297\r\n" +
                  video + "\r\n");
    // Audio shares video's DLNA lines, spelled out here rather than taken from VIDEO_DLNA.
    EXPECT_EQ(buildResponseHead({Kind::Whole, 0, 4999}, 5000, "song.mp3"),
              "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n"
              "Content-Length: 5000\r\nETag: 2F3482B6BC5CA53E25D4799AAA0C4297\r\n"
              "Accept-Ranges: bytes\r\ntransferMode.dlna.org: Streaming\r\n"
              "contentFeatures.dlna.org: DLNA.ORG_OP=01;DLNA.ORG_CI=0;"
              "DLNA.ORG_FLAGS=01700000000000000000000000000000\r\n\r\n");
    // An image gets the Interactive transfer mode and flags of its own.
    EXPECT_EQ(buildResponseHead({Kind::Partial, 0, 99}, 5000, "photo.jpg"),
              "HTTP/1.1 206 Partial Content\r\nContent-Type: image/jpeg\r\n"
              "Content-Range: bytes 0-99/5000\r\nContent-Length: 100\r\n"
              "Content-Disposition: attachment; filename=\"photo.jpg\";\r\n"
              "ETag: 2F3482B6BC5CA53E25D4799AAA0C4297\r\n"
              "Accept-Ranges: bytes\r\ntransferMode.dlna.org: Interactive\r\n"
              "contentFeatures.dlna.org: DLNA.ORG_OP=01;DLNA.ORG_CI=0;"
              "DLNA.ORG_FLAGS=00F00000000000000000000000000000\r\n\r\n");
    // A 416 carries only Content-Length: 0, none of the file's headers.
    EXPECT_EQ(buildResponseHead({Kind::Unsatisfiable, 0, 0}, 1000, "a.mp4"),
              "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n");
}

TEST(MediaResponseHead, LongAndHostileFileNames) {
    using Kind = RangeDecision::Kind;
    // GBK bytes go out unchanged; a line break in a name cannot end the header early.
    const std::string gbk = "\xca\xd3\xc6\xb5.mp4";
    const std::string head = buildResponseHead({Kind::Partial, 0, 0}, 1, gbk);
    EXPECT_NE(head.find("filename=\"" + gbk + "\";\r\n"), std::string::npos);
    // CR and LF each become '_', so the name cannot begin a header line of its own.
    const std::string evil = buildResponseHead({Kind::Partial, 0, 0}, 1, "a\r\nX-Evil: 1.mp4");
    EXPECT_NE(evil.find("filename=\"a__X-Evil: 1.mp4\";\r\n"), std::string::npos);
    // A 511-byte name comes out whole, and the head still ends in its blank line.
    const std::string longName(511, 'n');
    const std::string longHead = buildResponseHead({Kind::Partial, 0, 0}, 1, longName);
    EXPECT_NE(longHead.find("filename=\"" + longName + "\";\r\n"), std::string::npos);
    EXPECT_EQ(longHead.substr(longHead.size() - 4), "\r\n\r\n");
}

TEST(MediaFileName, TextAfterTheLastSeparator) {
    EXPECT_EQ(fileNameOffset("C:\\Videos\\a b.mp4"), 10u);
    EXPECT_EQ(fileNameOffset("/home/u/v.flv"), 8u);
    EXPECT_EQ(fileNameOffset("plain.mp4"), 0u);
    EXPECT_EQ(fileNameOffset("C:\\dir\\"), 7u);
    // Under code page 936 a 0x5C byte can be the second byte of a double-byte character, so the
    // scan must step over whole characters. The case runs only where that is the ANSI code page.
    if (codepage::codePageNumber(codepage::CodePage::Ansi) == 936) {
        // 淺草.mp4: the 0x5C of 淺 (9C 5C) is no separator.
        EXPECT_EQ(fileNameOffset("C:\\V\\\x9C\x5C\xB2\xDD.mp4"), 5u);
    }
}

}  // namespace
}  // namespace server
