/*
 * Checks the SOAP answer helpers. readUpnpFault pulls the UPnP error code and description out of a
 * fault body. endsSoapEnvelope tells whether a body ends with a closing envelope tag.
 * HttpAnswerReader is given endsSoapEnvelope as its test for whether an answer with no
 * Content-Length is whole. That lets the reader stop on a connection left open once the envelope
 * is closed.
 */
#include "push/soap_answer.h"

#include <gtest/gtest.h>

#include "http/answer_reader.h"

#include <string>
#include <vector>

TEST(UpnpFault, ReadsCodeAndDescriptionFromRealFaultShapes) {
    struct Case {
        const char* name;
        std::string body;
        bool fault;
        std::string code;
        std::string description;
    };
    // A fault without a UPnPError still counts as a fault, with empty code and description. A tag
    // that only starts with errorCode, or an element left open, counts as no fault.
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
            // The code is trimmed of surrounding whitespace. In the description, entities are
            // decoded, and a hex character reference becomes its UTF-8 bytes.
            EXPECT_EQ(f->errorCode, c.code);
            EXPECT_EQ(f->errorDescription, c.description);
        }
    }
}

TEST(SoapAnswer, AWholeEnvelopeEndsAnAnswerWithoutLengthOnAnOpenConnection) {
    using State = HttpAnswerReader::State;
    struct Case {
        const char* name;
        std::string text;
        State want;
    };
    const std::vector<Case> cases = {
        {"no length, a whole envelope, connection left open",
         "HTTP/1.1 200 OK\r\n\r\n<s:Envelope><s:Body/></s:Envelope>", State::Complete},
        {"no length, an envelope not yet closed",
         "HTTP/1.1 200 OK\r\n\r\n<s:Envelope><s:Body/></s:Body>", State::NeedMore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Feeding one byte at a time and the whole text at once must end in the same state, so a
        // closing tag split across reads is still found.
        for (std::size_t step : {1u, 4096u}) {
            HttpAnswerReader r(endsSoapEnvelope);
            State s = r.state();
            for (std::size_t i = 0; i < c.text.size(); i += step) s = r.feed(c.text.substr(i, step));
            EXPECT_EQ(s, c.want);
            // The body begins at the first tag, right after the blank line that ends the head.
            EXPECT_EQ(r.body(), c.text.substr(c.text.find("<s:")));
            // Both cases report connectionEnds(), since the head gives no length.
            EXPECT_TRUE(r.connectionEnds());
        }
    }
}

TEST(SoapAnswer, EnvelopeEndsWithAnyPrefixOrNone) {
    struct Case {
        const char* text;
        bool ends;
    };
    // Any prefix or none is accepted and trailing whitespace is ignored. Text after the tag, a
    // differently named element and an empty body are not an end.
    const Case cases[] = {
        {"<s:Envelope></s:Envelope>", true},
        {"<Envelope></Envelope>\r\n ", true},
        {"<SOAP-ENV:Envelope></SOAP-ENV:Envelope>", true},
        {"</s:NotAnEnvelope>", false},
        {"</s:Envelope> trailing", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(endsSoapEnvelope(c.text), c.ends) << c.text;
}

