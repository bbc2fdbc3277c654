/*
 * Pins down the Whisperlink wire texts and the Thrift binary handling around a setMediaSource
 * push. The fixed HTTP head and JSON texts are compared byte for byte. buildWhisperlinkFrame is
 * checked against a frame assembled here field by field. readThriftAnswer sorts receiver answers
 * into accepted, refused, incomplete or malformed. whisperlinkRefusal turns an HTTP status and
 * body into the reason shown, or into none.
 */
#include "push/whisperlink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

// The same big-endian four-byte layout the frame uses for lengths: 94 gives 00 00 00 5E.
std::string be32(std::size_t v) {
    return bytes({static_cast<int>((v >> 24) & 0xFF), static_cast<int>((v >> 16) & 0xFF),
                  static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)});
}

// Its 94 bytes are the length written into field 2 of the frame.
const std::string kMetadata =
    "{\"title\":\"NivoraKorvanstelle\",\"description\":\"\",\"type\":\"video/mp4\",\"poster\":\"\","
    "\"noreplay\":true}";
// Its 141 bytes are the length written into field 5 of the frame.
const std::string kDeviceInfo =
    "{\"Manufacturer\":\"Google\",\"DeviceModel\":\"Pixel\",\"OSVersion\":\"Android-11\","
    "\"PackageName\":\"Android-com.nivora\",\"FlingSDKVersion\":\"Android-1.4.0\"}";

// The frame written out field by field from the wire layout.
std::string expectedFrame(const std::string& escaped) {
    // The sizes add up to 291 plus the escaped URL: 26 for the message header, 7 for the URL
    // field's header and length, 101 for field 2, 4 for each of the two bool fields, 148 for field
    // 5 and 1 stop byte. That puts the URL length at offset 29 and the URL at 33.
    return bytes({0x80, 0x01, 0x00, 0x01}) + be32(14) + "setMediaSource" + be32(1) +
           bytes({0x0B, 0x00, 0x01}) + be32(escaped.size()) + escaped + bytes({0x0B, 0x00, 0x02}) +
           be32(94) + kMetadata + bytes({0x02, 0x00, 0x03, 0x01}) +
           bytes({0x02, 0x00, 0x04, 0x00}) + bytes({0x0B, 0x00, 0x05}) + be32(141) + kDeviceInfo +
           bytes({0x00});
}

}  // namespace

TEST(Whisperlink, HeadAndJsonTextsAreExact) {
    const std::string head =
        "POST /whisperlink HTTP/1.0\r\nx-amzn-dev-uuid:470FCCE5894A9A4D50537D2DFB6EB06A\r\n"
        "x-amzn-dev-name:\r\nx-amzn-dev-type:0\r\nx-amzn-dev-version:0\r\n"
        "x-amzn-svc-uuid:amzn.thin.pl\r\nx-amzn-svc-version:0\r\nx-amzn-channel:inet\r\n"
        "x-amzn-connection-id:6391\r\nx-amzn-connection-version:0\r\n"
        "x-amzn-connection-metadata:{\"unsecurePort\":39261,\"securePort\":0}\r\n\r\n";
    EXPECT_EQ(WHISPERLINK_HEAD, head);
    // The head is a fixed 334 bytes, whatever URL follows it.
    EXPECT_EQ(WHISPERLINK_HEAD.size(), 334u);
    EXPECT_EQ(MEDIA_METADATA_JSON, kMetadata);
    EXPECT_EQ(MEDIA_METADATA_JSON.size(), 94u);
    EXPECT_EQ(DEVICE_INFO_JSON, kDeviceInfo);
    EXPECT_EQ(DEVICE_INFO_JSON.size(), 141u);
}

TEST(Whisperlink, FrameLayoutForUrlsOfEveryShape) {
    struct Case {
        const char* name;
        std::string url;
        std::string escaped;
    };
    // Only & is escaped, to &amp;. Angle brackets, quotes and non-ASCII bytes pass through
    // unchanged, and an empty URL still gives a full frame.
    const std::vector<Case> cases = {
        {"plain with line break", "http://10.0.0.5:11661/a.mp4\n", "http://10.0.0.5:11661/a.mp4\n"},
        {"ampersands", "http://h/p?a=1&b=2", "http://h/p?a=1&amp;b=2"},
        {"markup and non-ASCII stay", "http://h/<\xc6\xb5>\"", "http://h/<\xc6\xb5>\""},
        {"empty", "", ""},
        // Longer than the classic 1,708-byte limit and with a length byte above 0x7F.
        {"long", "http://h/" + std::string(70000, 'x'), "http://h/" + std::string(70000, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string frame = buildWhisperlinkFrame(c.url);
        const std::size_t e = c.escaped.size();
        // For the long case e is 70009, so the frame is 70300 bytes.
        ASSERT_EQ(frame.size(), 291 + e);
        EXPECT_EQ(frame, expectedFrame(c.escaped));
        // Offsets 29 to 32 hold the escaped length, and the URL starts at 33, right after them.
        EXPECT_EQ(frame.substr(29, 4), be32(e));
        EXPECT_EQ(frame[290 + e], '\0');
        EXPECT_EQ(frame.substr(33, e), c.escaped);
    }
}

namespace {

// A strict message header: the version bytes and a zero, the message type, the name with its
// length, then the sequence id.
std::string strictHeader(int type, const std::string& name = "setMediaSource", int seq = 1) {
    return bytes({0x80, 0x01, 0x00, type}) + be32(name.size()) + name + be32(seq);
}

// A string field: type byte 0x0B, a two-byte field id, then the four-byte length and the text.
std::string stringField(int id, const std::string& s) {
    return bytes({0x0B, 0x00, id}) + be32(s.size()) + s;
}

}  // namespace

TEST(Whisperlink, ReadsReceiverAnswers) {
    using Kind = ThriftAnswer::Kind;
    struct Case {
        const char* name;
        std::string bytes;
        Kind kind;
        std::string reason;
    };
    // An exception with its message in field 1 and an i32 in field 2; the message alone becomes
    // the reason.
    const std::string appException = strictHeader(3) + stringField(1, "Permission denied") +
                                     bytes({0x08, 0x00, 0x02}) + be32(6) + bytes({0x00});
    // A reply whose only field is 0 is accepted. Any other field id in a reply counts as a
    // declared exception. Its reason comes from a nested message string, or else names the field
    // id, as with the map in field 7. The older form, with the name first and the type byte after
    // it, is read as well.
    const std::vector<Case> cases = {
        {"void reply", strictHeader(2) + bytes({0x00}), Kind::Accepted, ""},
        {"reply with a result value",
         strictHeader(2) + bytes({0x08, 0x00, 0x00}) + be32(7) + bytes({0x00}), Kind::Accepted, ""},
        {"application exception", appException, Kind::Refused, "Permission denied"},
        {"exception without message",
         strictHeader(3) + bytes({0x08, 0x00, 0x02}) + be32(3) + bytes({0x00}), Kind::Refused,
         "Thrift exception type 3"},
        {"declared exception in a reply",
         strictHeader(2) + bytes({0x0C, 0x00, 0x01}) + bytes({0x08, 0x00, 0x02}) + be32(9) +
             stringField(1, "not allowed") + bytes({0x00, 0x00}),
         Kind::Refused, "not allowed"},
        {"reply with list and map skipped",
         strictHeader(2) + bytes({0x0F, 0x00, 0x00, 0x08}) + be32(2) + be32(1) + be32(2) +
             bytes({0x0D, 0x00, 0x07, 0x0B, 0x0B}) + be32(0) + bytes({0x00}),
         Kind::Refused, "exception field 7"},
        {"old form exception",
         be32(14) + "setMediaSource" + bytes({0x03}) + be32(1) + stringField(1, "busy") +
             bytes({0x00}),
         Kind::Refused, "busy"},
        {"cut short", appException.substr(0, appException.size() - 5), Kind::Incomplete, ""},
        {"empty", "", Kind::Incomplete, ""},
        {"a call, not an answer", strictHeader(1) + bytes({0x00}), Kind::Malformed, ""},
        {"wrong version", bytes({0x80, 0x02, 0x00, 0x02}) + be32(0) + be32(1) + bytes({0x00}),
         Kind::Malformed, ""},
        {"negative string length",
         strictHeader(3) + bytes({0x0B, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE}), Kind::Malformed, ""},
        {"unknown field type", strictHeader(2) + bytes({0x1F, 0x00, 0x01}), Kind::Malformed, ""},
        {"text", "<html>denied</html>", Kind::Malformed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes that stop early, including none at all, are Incomplete. A call message, a wrong
        // version, a negative length, an unknown field type or plain text is Malformed.
        const ThriftAnswer a = readThriftAnswer(c.bytes);
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.reason, c.reason);
    }
}

// A Thrift exception's reason wins over any HTTP status. With no exception, a 200 or a status of 0
// gives no refusal. Any other status gives HTTP with its code and reason text, plus the body after
// a colon when the body is text, with its line break trimmed. A binary body is left out, and so is
// an empty reason text, which leaves just HTTP 404.
TEST(Whisperlink, RefusalReasonFromStatusAndBody) {
    const std::string exception =
        strictHeader(3) + stringField(1, "Permission denied") + bytes({0});
    EXPECT_EQ(whisperlinkRefusal(200, "OK", strictHeader(2) + bytes({0})), std::nullopt);
    EXPECT_EQ(whisperlinkRefusal(200, "OK", ""), std::nullopt);
    EXPECT_EQ(whisperlinkRefusal(0, "", ""), std::nullopt);
    EXPECT_EQ(whisperlinkRefusal(200, "OK", exception), "Permission denied");
    EXPECT_EQ(whisperlinkRefusal(0, "", exception), "Permission denied");
    EXPECT_EQ(whisperlinkRefusal(500, "Internal Error", exception), "Permission denied");
    EXPECT_EQ(whisperlinkRefusal(403, "Forbidden", ""), "HTTP 403 Forbidden");
    EXPECT_EQ(whisperlinkRefusal(403, "Forbidden", "sender not allowed\r\n"),
              "HTTP 403 Forbidden: sender not allowed");
    EXPECT_EQ(whisperlinkRefusal(404, "", std::string("\x01\x02", 2)), "HTTP 404");
}
