/*
 * Tests HttpAnswerReader, which parses an HTTP answer from bytes handed to feed() in any split and
 * reports NeedMore, Complete or Malformed after each call. finish() tells it the connection
 * closed, which can complete an answer whose body runs to the close. Once a state is reached, the
 * tests read status(), reason(), header(), body(), connectionEnds() and cutShort(), and
 * takeLeftover() yields the bytes past the answer. The cases cover segmenting, body framings,
 * interim answers, stray line breaks, limits on the head and a caller-supplied end test.
 */
#include "http/answer_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using State = HttpAnswerReader::State;

namespace {

// Feeds text in pieces of `step` bytes, the way a peer may send it.
State feedInSteps(HttpAnswerReader& r, const std::string& text, std::size_t step) {
    // Starts from the reader's current state, so empty text returns it unchanged; the last piece
    // may be shorter than step, and only the state after the final feed is returned.
    State s = r.state();
    for (std::size_t i = 0; i < text.size(); i += step) s = r.feed(text.substr(i, step));
    return s;
}

}  // namespace

// A step of 1 splits every token across calls, and 4096 hands over the whole answer at once. The
// upper-case CONTENT-LENGTH still frames the 12-byte body, and the lower-case lookup finds
// Content-Type, so header names match without regard to case.
TEST(HttpAnswerReader, ReadsOneWholeAnswerWhateverTheSegments) {
    const std::string answer =
        "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 12\r\nContent-Type: text/xml\r\n\r\n<?xml v=1?>x";
    for (std::size_t step : {1u, 7u, 64u, 4096u}) {
        SCOPED_TRACE(step);
        HttpAnswerReader r;
        EXPECT_EQ(feedInSteps(r, answer, step), State::Complete);
        EXPECT_EQ(r.status(), 200);
        EXPECT_EQ(r.reason(), "OK");
        EXPECT_EQ(r.body(), "<?xml v=1?>x");
        EXPECT_FALSE(r.connectionEnds());
        EXPECT_EQ(r.header("content-type"), "text/xml");
    }
}

// Both answers come in one feed. The first completes at its 3-byte body and keeps the rest, and
// takeLeftover passes that rest to a second reader, which reads it as a whole answer with an empty
// body.
TEST(HttpAnswerReader, KeepsTheBytesOfTheNextAnswer) {
    HttpAnswerReader first;
    EXPECT_EQ(first.feed("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 3\r\n\r\nabc"
                         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
              State::Complete);
    EXPECT_EQ(first.status(), 500);
    EXPECT_EQ(first.body(), "abc");
    HttpAnswerReader second;
    EXPECT_EQ(second.feed(first.takeLeftover()), State::Complete);
    EXPECT_EQ(second.status(), 200);
    EXPECT_EQ(second.body(), "");
}

// Each case feeds text, calls finish() when closeAfter is set, and expects state want, the body
// read so far and connectionEnds. connectionEnds can already be true while the state is NeedMore,
// as in the close-delimited cases, because it comes from the head.
TEST(HttpAnswerReader, BodyFramings) {
    struct Case {
        const char* name;
        std::string text;
        bool closeAfter;
        State want;
        std::string body;
        bool ends;
    };
    // In the x-chunked case, chunking is not recognised, so Content-Length 2 takes the first two
    // body bytes, giving "1\r". In the cut-short case, finish() completes the answer with the 3 of
    // 10 promised bytes.
    const std::vector<Case> cases = {
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n6\r\n world\r\n"
         "0\r\nX-T: 1\r\n\r\n",
         false, State::Complete, "hello world", false},
        {"to the connection's end", "HTTP/1.1 200 OK\r\n\r\nall of it", true, State::Complete,
         "all of it", true},
        {"to the end, not closed yet", "HTTP/1.1 200 OK\r\n\r\npart", false, State::NeedMore,
         "part", true},
        {"HTTP/1.0 ends the connection", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false,
         State::Complete, "ok", true},
        {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
         false, State::Complete, "", true},
        {"interim 100 Continue skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", false, State::Complete, "",
         false},
        {"body cut short by the close", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true,
         State::Complete, "abc", true},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 1\n\nz", false, State::Complete, "z",
         false},
        {"stray line break before the status line",
         "\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nq", false, State::Complete, "q", false},
        {"bytes other than a line break after a chunk's data",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nXYZ", false,
         State::Malformed, "", false},
        {"not HTTP", "SSH-2.0-x\r\n", false, State::Malformed, "", false},
        {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", false, State::Malformed, "",
         false},
        {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
         false, State::Malformed, "", false},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         State::Malformed, "", false},
        {"head without end, closed", "HTTP/1.1 200 OK\r\nContent-", true, State::Malformed, "",
         true},
        // Description and icon answers as renderers send them.
        {"no blank line yet", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", false, State::NeedMore,
         "", false},
        {"length not yet there", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc", false,
         State::NeedMore, "abc", false},
        {"length complete, the rest left over",
         "HTTP/1.1 200 OK\r\ncontent-length:3\r\n\r\nabcdef", false, State::Complete, "abc",
         false},
        {"chunks joined",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n<?xm\r\n3;x=y\r\nl?>\r\n0\r\n"
         "\r\n",
         false, State::Complete, "<?xml?>", false},
        {"after the last chunk, the blank line is still to come",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n", false,
         State::NeedMore, "abc", false},
        {"chunked among other codings",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n", false,
         State::Complete, "z", false},
        {"chunked only as part of a word is no chunking",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: x-chunked\r\nContent-Length: 2\r\n\r\n1\r\n",
         false, State::Complete, "1\r", false},
        {"a line break left over from the answer before",
         "\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab", false, State::Complete, "ab", false},
        {"chunk size that overflows",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffffffff\r\n", false,
         State::Malformed, "", false},
        {"half a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", false,
         State::NeedMore, "abc", false},
        {"no length: to the close, said and not yet done",
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc", false, State::NeedMore, "abc", true},
        {"HTTP/1.0 with no body closes by default", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n",
         false, State::Complete, "", true},
        {"HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n",
         false, State::Complete, "", false},
        {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", false, State::Complete, "", false},
    };
    // Every case runs fed byte by byte and fed whole. Body and connectionEnds are checked only
    // when the answer is not Malformed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t step : {1u, 4096u}) {
            HttpAnswerReader r;
            State s = feedInSteps(r, c.text, step);
            // finish() replaces the state from feeding, so a case that wants Complete after a
            // close depends on this call.
            if (c.closeAfter) s = r.finish();
            EXPECT_EQ(s, c.want);
            if (c.want != State::Malformed) {
                EXPECT_EQ(r.body(), c.body);
                EXPECT_EQ(r.connectionEnds(), c.ends);
            }
        }
    }
}

// A close before any byte arrives leaves the reader NeedMore and empty(): no answer, and nothing
// malformed either.
TEST(HttpAnswerReader, SilentCloseIsNeitherAnAnswerNorMalformed) {
    HttpAnswerReader r;
    EXPECT_EQ(r.finish(), State::NeedMore);
    EXPECT_TRUE(r.empty());
}

// Each filler line is 22 bytes and at most 2000 are fed, about 44000 bytes in all. The reader must
// therefore turn Malformed before a head that never ends reaches that size.
TEST(HttpAnswerReader, RefusesHeadsWithoutEnd) {
    HttpAnswerReader r;
    r.feed("HTTP/1.1 200 OK\r\n");
    State s = State::NeedMore;
    // The loop stops at the first state other than NeedMore, so Malformed is reached by the size
    // of the head alone.
    for (int i = 0; i < 2000 && s == State::NeedMore; ++i) s = r.feed("X-Filler: 0123456789\r\n");
    EXPECT_EQ(s, State::Malformed);
}

// Every text stops in the middle of its body. cutShort stays false until finish(). After finish()
// the answer is Complete with "abc", and it counts as cut short only when the head or chunks
// promised more bytes: 10 by length, a chunk of 9, or a last chunk still missing its blank line.
TEST(HttpAnswerReader, ACloseCutsShortOnlyAnAnswerThatSaidItWasLonger) {
    struct Case {
        const char* name;
        std::string text;
        bool cutShort;
    };
    const std::vector<Case> cases = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true},
        {"chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc", true},
        {"last chunk without its blank line",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n", true},
        {"to the connection's end", "HTTP/1.1 200 OK\r\n\r\nabc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpAnswerReader r;
        EXPECT_EQ(r.feed(c.text), State::NeedMore);
        EXPECT_FALSE(r.cutShort());
        EXPECT_EQ(r.finish(), State::Complete);
        EXPECT_EQ(r.cutShort(), c.cutShort);
        EXPECT_EQ(r.body(), "abc");
    }
}

// Without a length, the plain reader waits for the close. The reader given a test calls it on the
// body so far and completes as soon as the body ends with "<done/>", even when fed 3 bytes at a
// time. connectionEnds stays true because the body is still framed by the close.
TEST(HttpAnswerReader, ACallersEndTestEndsABodyWithoutLength) {
    const std::string answer = "HTTP/1.1 200 OK\r\n\r\n<done/>";
    HttpAnswerReader plain;
    EXPECT_EQ(plain.feed(answer), State::NeedMore);
    HttpAnswerReader told([](std::string_view body) { return body.ends_with("<done/>"); });
    EXPECT_EQ(feedInSteps(told, answer, 3), State::Complete);
    EXPECT_EQ(told.body(), "<done/>");
    EXPECT_TRUE(told.connectionEnds());
}

