#include "push/http_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using State = HttpAnswerReader::State;

namespace {

// Feeds text in pieces of `step` bytes, the way a peer may send it.
State feedInSteps(HttpAnswerReader& r, const std::string& text, std::size_t step) {
    State s = r.state();
    for (std::size_t i = 0; i < text.size(); i += step) s = r.feed(text.substr(i, step));
    return s;
}

}  // namespace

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

TEST(HttpAnswerReader, BodyFramings) {
    struct Case {
        const char* name;
        std::string text;
        bool closeAfter;
        State want;
        std::string body;
        bool ends;
    };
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
        {"no length, a whole envelope, connection left open",
         "HTTP/1.1 200 OK\r\n\r\n<s:Envelope><s:Body/></s:Envelope>", false, State::Complete,
         "<s:Envelope><s:Body/></s:Envelope>", true},
        {"no length, an envelope not yet closed",
         "HTTP/1.1 200 OK\r\n\r\n<s:Envelope><s:Body/></s:Body>", false, State::NeedMore,
         "<s:Envelope><s:Body/></s:Body>", true},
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t step : {1u, 4096u}) {
            HttpAnswerReader r;
            State s = feedInSteps(r, c.text, step);
            if (c.closeAfter) s = r.finish();
            EXPECT_EQ(s, c.want);
            if (c.want != State::Malformed) {
                EXPECT_EQ(r.body(), c.body);
                EXPECT_EQ(r.connectionEnds(), c.ends);
            }
        }
    }
}

TEST(HttpAnswerReader, SilentCloseIsNeitherAnAnswerNorMalformed) {
    HttpAnswerReader r;
    EXPECT_EQ(r.finish(), State::NeedMore);
    EXPECT_TRUE(r.empty());
}

TEST(HttpAnswerReader, RefusesHeadsWithoutEnd) {
    HttpAnswerReader r;
    r.feed("HTTP/1.1 200 OK\r\n");
    State s = State::NeedMore;
    for (int i = 0; i < 2000 && s == State::NeedMore; ++i) s = r.feed("X-Filler: 0123456789\r\n");
    EXPECT_EQ(s, State::Malformed);
}

TEST(UpnpFault, ReadsCodeAndDescriptionFromRealFaultShapes) {
    struct Case {
        const char* name;
        std::string body;
        bool fault;
        std::string code;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"standard UPnPError",
         "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
         "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>714"
         "</errorCode><errorDescription>Illegal MIME-type</errorDescription></UPnPError>"
         "</detail></s:Fault></s:Body></s:Envelope>",
         true, "714", "Illegal MIME-type"},
        {"prefixed, spaced, escaped",
         "<SOAP-ENV:Fault><detail><u:UPnPError><u:errorCode> 701\n</u:errorCode>"
         "<u:errorDescription>Transition &amp; state &lt;STOPPED&gt; &#x4e0d;</"
         "u:errorDescription></u:UPnPError></detail></SOAP-ENV:Fault>",
         true, "701", "Transition & state <STOPPED> \xe4\xb8\x8d"},
        {"fault without UPnPError",
         "<s:Envelope><s:Body><s:Fault><faultcode>s:Server</faultcode><faultstring>boom"
         "</faultstring></s:Fault></s:Body></s:Envelope>",
         true, "", ""},
        {"plain success answer",
         "<s:Envelope><s:Body><u:SetAVTransportURIResponse xmlns:u=\"urn:schemas-upnp-org:"
         "service:AVTransport:1\"/></s:Body></s:Envelope>",
         false, "", ""},
        {"a longer name is not a match", "<errorCodes>3</errorCodes>", false, "", ""},
        {"unterminated element", "<errorCode>7", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = readUpnpFault(c.body);
        ASSERT_EQ(f.has_value(), c.fault);
        if (f) {
            EXPECT_EQ(f->errorCode, c.code);
            EXPECT_EQ(f->errorDescription, c.description);
        }
    }
}
