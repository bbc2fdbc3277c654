/*
 * Checks the SOAP control requests byte for byte, then the parsers that turn renderer answers into
 * values. The builders must match the exact layout made here by head() and request(): header
 * order, quoting and Content-Length. The parsers are fed answers shaped the way renderers send
 * them, with blanks, entities, fractions, NOT_IMPLEMENTED and faults, and each test records what
 * the parser must return for each case. Time formatting and parsing, the Sink list of
 * GetProtocolInfo, and the HLS check on its content types are covered in the same way.
 */
#include "push/control_soap.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "push/avtransport_soap.h"
#include "push/soap_answer.h"

namespace {

// head() writes this same path and host as literals, so changing either constant breaks every byte
// comparison that goes through request().
constexpr char kPath[] = "/upnp/control/rendertransport1";
constexpr char kHost[] = "192.168.1.20:49152";

constexpr char ENVELOPE_OPEN[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
    "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
constexpr char ENVELOPE_CLOSE[] = "</s:Body></s:Envelope>";

// The exact head the builders must produce: POST line, Host, quoted SOAPAction, Content-Type,
// Content-Length, then a blank line. The order and the CRLF endings are part of what is compared.
std::string head(const std::string& soapAction, std::size_t length) {
    return std::string("POST /upnp/control/rendertransport1 HTTP/1.1\r\nHost: 192.168.1.20:49152"
                       "\r\nSOAPAction: \"") +
           soapAction + "\"\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

std::string request(const std::string& soapAction, const std::string& bodyInside) {
    const std::string body = ENVELOPE_OPEN + bodyInside + ENVELOPE_CLOSE;
    return head(soapAction, body.size()) + body;
}

// Everything after the first blank line. This requires that whole contains the CRLF CRLF
// separator.
std::string bodyOf(const std::string& whole) { return whole.substr(whole.find("\r\n\r\n") + 4); }

// An accepting answer of a renderer: the response element of action holding inner.
std::string answer(const std::string& action, const std::string& inner,
                   const std::string& service = "AVTransport") {
    // The declaration is followed by CRLF and the envelope ends with CRLF, so the parsers are
    // tested against the line ends renderers put around the envelope.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<s:Envelope "
           "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
           action + "Response xmlns:u=\"urn:schemas-upnp-org:service:" + service + ":1\">" +
           inner + "</u:" + action + "Response></s:Body></s:Envelope>\r\n";
}

}  // namespace

// Full expected bytes for a few actions, each wrapped in the shared envelope and head by
// request().
TEST(ControlSoap, RequestsAreExactlyTheseBytes) {
    EXPECT_EQ(pauseRequest(kPath, kHost),
              request("urn:schemas-upnp-org:service:AVTransport:1#Pause",
                      "<u:Pause xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">"
                      "<InstanceID>0</InstanceID></u:Pause>"));
    // 5025 s is 1 h (3600) + 23 min (1380) + 45 s, giving Target 1:23:45. The hour field is not
    // zero-padded.
    EXPECT_EQ(seekRequest(SeekUnit::RelTime, 5025, kPath, kHost),
              request("urn:schemas-upnp-org:service:AVTransport:1#Seek",
                      "<u:Seek xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">"
                      "<InstanceID>0</InstanceID><Unit>REL_TIME</Unit><Target>1:23:45</Target>"
                      "</u:Seek>"));
    EXPECT_EQ(seekRequest(SeekUnit::AbsTime, 83, kPath, kHost),
              request("urn:schemas-upnp-org:service:AVTransport:1#Seek",
                      "<u:Seek xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">"
                      "<InstanceID>0</InstanceID><Unit>ABS_TIME</Unit><Target>0:01:23</Target>"
                      "</u:Seek>"));
    EXPECT_EQ(setVolumeRequest(35, kPath, kHost),
              request("urn:schemas-upnp-org:service:RenderingControl:1#SetVolume",
                      "<u:SetVolume xmlns:u=\"urn:schemas-upnp-org:service:RenderingControl:1\">"
                      "<InstanceID>0</InstanceID><Channel>Master</Channel>"
                      "<DesiredVolume>35</DesiredVolume></u:SetVolume>"));
    EXPECT_EQ(getMuteRequest(kPath, kHost),
              request("urn:schemas-upnp-org:service:RenderingControl:1#GetMute",
                      "<u:GetMute xmlns:u=\"urn:schemas-upnp-org:service:RenderingControl:1\">"
                      "<InstanceID>0</InstanceID><Channel>Master</Channel></u:GetMute>"));
    // Play asks for what the push has always sent: the same body, byte for byte.
    EXPECT_EQ(bodyOf(playRequest(kPath, kHost)), PLAY_BODY);
}

// For each action the expected body is rebuilt from the action name, the service type and the
// arguments after InstanceID. It is then compared whole, so the SOAPAction, namespace and length
// all agree.
TEST(ControlSoap, EveryActionNamesItsServiceAndCarriesItsLength) {
    struct Case {
        std::string action;
        const char* service;
        std::string whole;
        std::string arguments;  // what follows the InstanceID
    };
    // Values out of range are clamped when the request is built. A seek to -7 s becomes 0:00:00,
    // 360001 s becomes 100:00:01 (hours grow past two digits), and a volume of 250 or -4 becomes
    // 100 or 0.
    const std::vector<Case> cases = {
        {"Pause", "AVTransport", pauseRequest(kPath, kHost), ""},
        {"Play", "AVTransport", playRequest(kPath, kHost), "<Speed>1</Speed>"},
        {"Stop", "AVTransport", stopRequest(kPath, kHost), ""},
        {"Seek", "AVTransport", seekRequest(SeekUnit::RelTime, -7, kPath, kHost),
         "<Unit>REL_TIME</Unit><Target>0:00:00</Target>"},
        {"Seek", "AVTransport", seekRequest(SeekUnit::AbsTime, 100 * 3600 + 1, kPath, kHost),
         "<Unit>ABS_TIME</Unit><Target>100:00:01</Target>"},
        {"GetTransportInfo", "AVTransport", getTransportInfoRequest(kPath, kHost), ""},
        {"GetPositionInfo", "AVTransport", getPositionInfoRequest(kPath, kHost), ""},
        {"GetMediaInfo", "AVTransport", getMediaInfoRequest(kPath, kHost), ""},
        {"GetCurrentTransportActions", "AVTransport",
         getCurrentTransportActionsRequest(kPath, kHost), ""},
        {"GetVolume", "RenderingControl", getVolumeRequest(kPath, kHost),
         "<Channel>Master</Channel>"},
        {"SetVolume", "RenderingControl", setVolumeRequest(0, kPath, kHost),
         "<Channel>Master</Channel><DesiredVolume>0</DesiredVolume>"},
        {"SetVolume", "RenderingControl", setVolumeRequest(100, kPath, kHost),
         "<Channel>Master</Channel><DesiredVolume>100</DesiredVolume>"},
        {"SetVolume", "RenderingControl", setVolumeRequest(250, kPath, kHost),
         "<Channel>Master</Channel><DesiredVolume>100</DesiredVolume>"},
        {"SetVolume", "RenderingControl", setVolumeRequest(-4, kPath, kHost),
         "<Channel>Master</Channel><DesiredVolume>0</DesiredVolume>"},
        {"GetMute", "RenderingControl", getMuteRequest(kPath, kHost), "<Channel>Master</Channel>"},
        {"SetMute", "RenderingControl", setMuteRequest(true, kPath, kHost),
         "<Channel>Master</Channel><DesiredMute>1</DesiredMute>"},
        {"SetMute", "RenderingControl", setMuteRequest(false, kPath, kHost),
         "<Channel>Master</Channel><DesiredMute>0</DesiredMute>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action + c.arguments);
        const std::string type = std::string("urn:schemas-upnp-org:service:") + c.service + ":1";
        const std::string body = "<u:" + c.action + " xmlns:u=\"" + type +
                                 "\"><InstanceID>0</InstanceID>" + c.arguments + "</u:" +
                                 c.action + ">";
        EXPECT_EQ(c.whole, request(type + "#" + c.action, body));
        // The length written in the head is the body's, whatever the body holds.
        const std::size_t at = c.whole.find("Content-Length: ") + 16;
        EXPECT_EQ(std::stoul(c.whole.substr(at)), bodyOf(c.whole).size());
    }
}

// The generic builder writes arguments in the given order. It escapes &, < and > in values to
// entities, leaves the double quote and the raw high bytes unchanged, and gives an empty value an
// open and close tag pair.
TEST(ControlSoap, ArgumentsKeepTheirOrderAndValuesAreEscaped) {
    const std::string whole =
        buildControlRequest(RendererService::AVTransport, "SetNextAVTransportURI",
                            {{"InstanceID", "0"},
                             {"NextURI", "http://h/a?b=1&c=<2>\"\xe4\xb8\x8d"},
                             {"NextURIMetaData", ""}},
                            "/ctl", "10.0.0.2:80");
    const std::string body = bodyOf(whole);
    EXPECT_NE(body.find("<InstanceID>0</InstanceID><NextURI>http://h/a?b=1&amp;c=&lt;2&gt;\""
                        "\xe4\xb8\x8d</NextURI><NextURIMetaData></NextURIMetaData>"),
              std::string::npos)
        << body;
    // rfind with start 0 matches only at position 0, so this checks that the request begins with
    // the POST line and Host.
    EXPECT_EQ(whole.rfind("POST /ctl HTTP/1.1\r\nHost: 10.0.0.2:80\r\n", 0), 0u);
    EXPECT_NE(whole.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"),
              std::string::npos);
}

TEST(ControlTime, FormatsAndParsesTimesAsRenderersWriteThem) {
    struct Format {
        long long seconds;
        const char* text;
    };
    // formatHms clamps negatives to 0:00:00 and lets hours exceed 24 unpadded. For example, 30 h 1
    // min 1 s becomes 30:01:01.
    for (const Format& f : std::vector<Format>{{0, "0:00:00"},
                                               {83, "0:01:23"},
                                               {5400, "1:30:00"},
                                               {36000 + 59, "10:00:59"},
                                               {-5, "0:00:00"},
                                               {30LL * 3600 + 61, "30:01:01"}}) {
        EXPECT_EQ(formatHms(f.seconds), f.text);
        // Only non-negative values round-trip, since -5 formats to 0:00:00.
        if (f.seconds >= 0) {
            EXPECT_EQ(parseHms(f.text), f.seconds) << f.text;
        }
    }

    struct Parse {
        const char* text;
        std::optional<long long> seconds;
    };
    // Rules shown by these cases. Blanks around the text are trimmed. A fraction after the dot is
    // dropped, even with a /1000 part. Hours may have any number of digits; minutes and seconds
    // take one or two digits below 60. There must be exactly three fields. A sign, a dot with no
    // digit after it, blanks inside, and an hour count too large for long long are all rejected.
    // For example, 100:5:7 is 360000 + 300 + 7 = 360307.
    const std::vector<Parse> cases = {
        {"0:01:23", 83},
        {"01:30:00", 5400},
        {"0:00:00.000", 0},
        {"1:02:03.5", 3723},
        {"0:00:10.250/1000", 10},
        {" \t0:00:02\r\n", 2},
        {"26:00:00", 93600},
        {"100:5:7", 360307},
        {"NOT_IMPLEMENTED", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"--:--:--", std::nullopt},
        {"0:60:00", std::nullopt},
        {"0:00:60", std::nullopt},
        {"0:001:00", std::nullopt},
        {"1:23", std::nullopt},
        {"1:00:00:00", std::nullopt},
        {"-0:00:05", std::nullopt},
        {"0:00:05.", std::nullopt},
        {"0:00:05.x", std::nullopt},
        {"1 :00:00", std::nullopt},
        {"99999999999999999999:00:00", std::nullopt},
    };
    for (const Parse& c : cases) EXPECT_EQ(parseHms(c.text), c.seconds) << '"' << c.text << '"';
}

// Each case is wrapped in a real GetPositionInfo answer by answer(), so the reader must locate the
// fields inside the response element.
TEST(ControlAnswers, PositionAsRenderersSendIt) {
    struct Case {
        const char* name;
        std::string inner;
        std::optional<long long> position;
        std::optional<long long> duration;
        std::string uri;
    };
    // Expected readings: entities in TrackURI are decoded (&amp; becomes &), and 25:59:59.999
    // truncates to 93599. Zero times read as 0, not as absent. NOT_IMPLEMENTED, "-", empty or
    // missing times are absent. When RelTime is unusable the position comes from AbsTime, here
    // 0:01:05 = 65. A self-closing or missing TrackURI reads as empty.
    const std::vector<Case> cases = {
        {"playing, fields in the order renderers write them",
         "<Track>1</Track><TrackDuration>0:00:10</TrackDuration><TrackMetaData>&lt;DIDL-Lite"
         "&gt;&lt;/DIDL-Lite&gt;</TrackMetaData><TrackURI>http://10.0.0.5:11661/t/a.mp4?x=1&amp;"
         "y=2</TrackURI><RelTime>0:00:02</RelTime><AbsTime>0:00:02</AbsTime><RelCount>"
         "2147483647</RelCount><AbsCount>2147483647</AbsCount>",
         2, 10, "http://10.0.0.5:11661/t/a.mp4?x=1&y=2"},
        {"fractions and hours past a day",
         "<TrackDuration>30:00:00.000</TrackDuration><RelTime>25:59:59.999</RelTime>",
         25 * 3600 + 59 * 60 + 59, 30 * 3600, ""},
        {"nothing loaded",
         "<Track>0</Track><TrackDuration>00:00:00</TrackDuration><TrackMetaData></TrackMetaData>"
         "<TrackURI></TrackURI><RelTime>00:00:00</RelTime><AbsTime>00:00:00</AbsTime>",
         0, 0, ""},
        {"times not known",
         "<TrackDuration>NOT_IMPLEMENTED</TrackDuration><TrackURI/><RelTime>NOT_IMPLEMENTED"
         "</RelTime><AbsTime>NOT_IMPLEMENTED</AbsTime>",
         std::nullopt, std::nullopt, ""},
        {"only the absolute time counted",
         "<TrackDuration>-</TrackDuration><RelTime>NOT_IMPLEMENTED</RelTime>"
         "<AbsTime> 0:01:05 </AbsTime>",
         65, std::nullopt, ""},
        {"elements missing, blanks around values",
         "<RelTime>\n  0:00:07\n</RelTime><TrackURI>  http://h/v  </TrackURI>", 7, std::nullopt,
         "http://h/v"},
        {"empty times", "<TrackDuration></TrackDuration><RelTime></RelTime>", std::nullopt,
         std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PositionInfo info = readPositionInfo(answer("GetPositionInfo", c.inner));
        EXPECT_EQ(info.positionSeconds, c.position);
        EXPECT_EQ(info.durationSeconds, c.duration);
        EXPECT_EQ(info.trackUri, c.uri);
    }
}

// Transport info needs a non-empty state, trimmed of blanks. The status is optional and reads as
// empty when missing.
TEST(ControlAnswers, TransportStateVolumeMuteAndActions) {
    const auto state = readTransportInfo(
        answer("GetTransportInfo",
               "<CurrentTransportState>PAUSED_PLAYBACK</CurrentTransportState>"
               "<CurrentTransportStatus>OK</CurrentTransportStatus><CurrentSpeed>1</CurrentSpeed>"));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->state, "PAUSED_PLAYBACK");
    EXPECT_EQ(state->status, "OK");
    const auto bare = readTransportInfo(
        answer("GetTransportInfo", "<CurrentTransportState> NO_MEDIA_PRESENT </CurrentTransportState>"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->state, "NO_MEDIA_PRESENT");
    EXPECT_EQ(bare->status, "");
    EXPECT_FALSE(readTransportInfo(answer("GetTransportInfo", "<CurrentTransportState/>")));
    EXPECT_FALSE(readTransportInfo(answer("GetTransportInfo", "")));

    struct Volume {
        const char* inner;
        std::optional<int> volume;
    };
    // Volume must be whole digits. Values above 100, including one too large for any integer type,
    // clamp to 100. A negative, fractional or empty value is absent rather than clamped.
    for (const Volume& v : std::vector<Volume>{{"<CurrentVolume>35</CurrentVolume>", 35},
                                               {"<CurrentVolume> 0 </CurrentVolume>", 0},
                                               {"<CurrentVolume>100</CurrentVolume>", 100},
                                               {"<CurrentVolume>140</CurrentVolume>", 100},
                                               {"<CurrentVolume>-3</CurrentVolume>", std::nullopt},
                                               {"<CurrentVolume>4.5</CurrentVolume>", std::nullopt},
                                               {"<CurrentVolume></CurrentVolume>", std::nullopt},
                                               {"<CurrentVolume>99999999999999999999</CurrentVolume>", 100},
                                               {"", std::nullopt}})
        EXPECT_EQ(readVolume(answer("GetVolume", v.inner, "RenderingControl")), v.volume)
            << v.inner;

    struct Mute {
        const char* inner;
        std::optional<bool> mute;
    };
    // Mute accepts 1/0 and true/false in any letter case, trimmed of blanks. Any other value, such
    // as 2, is absent.
    for (const Mute& m : std::vector<Mute>{{"<CurrentMute>1</CurrentMute>", true},
                                           {"<CurrentMute>0</CurrentMute>", false},
                                           {"<CurrentMute>True</CurrentMute>", true},
                                           {"<CurrentMute> false </CurrentMute>", false},
                                           {"<CurrentMute>2</CurrentMute>", std::nullopt},
                                           {"", std::nullopt}})
        EXPECT_EQ(readMute(answer("GetMute", m.inner, "RenderingControl")), m.mute) << m.inner;

    struct Actions {
        const char* inner;
        std::vector<std::string> actions;
    };
    // Actions are split on commas and trimmed. Empty entries and repeats are dropped, with first
    // occurrences kept in order. Letter case is kept as sent.
    for (const Actions& a : std::vector<Actions>{
             {"<Actions>Play,Pause,Stop,Seek,Next,Previous</Actions>",
              {"Play", "Pause", "Stop", "Seek", "Next", "Previous"}},
             {"<Actions> Stop , Seek,X_DLNA_SeekTime,,Stop </Actions>",
              {"Stop", "Seek", "X_DLNA_SeekTime"}},
             {"<Actions>PLAY,pause</Actions>", {"PLAY", "pause"}},
             {"<Actions></Actions>", {}},
             {"", {}}})
        EXPECT_EQ(readTransportActions(answer("GetCurrentTransportActions", a.inner)), a.actions)
            << a.inner;
}

// The codes differ between rounds but the layout is the same. readUpnpFault must take errorCode
// and errorDescription out of the UPnPError detail.
TEST(ControlAnswers, RefusalsAreReadAsFaults) {
    for (const char* code : {"701", "710", "711"}) {
        const std::string body =
            std::string("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/"
                        "soap/envelope/\"><s:Body><s:Fault><faultcode>s:Client</faultcode>"
                        "<faultstring>UPnPError</faultstring><detail><UPnPError xmlns=\"urn:"
                        "schemas-upnp-org:control-1-0\"><errorCode>") +
            code + "</errorCode><errorDescription>Seek mode not supported</errorDescription>"
                   "</UPnPError></detail></s:Fault></s:Body></s:Envelope>";
        const auto fault = readUpnpFault(body);
        ASSERT_TRUE(fault) << code;
        EXPECT_EQ(fault->errorCode, code);
        EXPECT_EQ(fault->errorDescription, "Seek mode not supported");
        // A refusal carries no state, position or volume to be taken for the renderer's.
        EXPECT_FALSE(readTransportInfo(body));
        EXPECT_FALSE(readPositionInfo(body).positionSeconds);
        EXPECT_FALSE(readVolume(body));
    }
}

// GetProtocolInfo is the one ConnectionManager action here, and its element is empty. Unlike the
// AVTransport and RenderingControl actions, it carries no InstanceID.
TEST(ProtocolInfo, RequestIsByteForByte) {
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
        "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
        "<u:GetProtocolInfo xmlns:u=\"urn:schemas-upnp-org:service:ConnectionManager:1\">"
        "</u:GetProtocolInfo></s:Body></s:Envelope>";
    EXPECT_EQ(getProtocolInfoRequest("/upnp/control/renderconnmgr1", "192.168.77.2:49494"),
              "POST /upnp/control/renderconnmgr1 HTTP/1.1\r\nHost: 192.168.77.2:49494\r\n"
              "SOAPAction: \"urn:schemas-upnp-org:service:ConnectionManager:1#GetProtocolInfo\"\r\n"
              "Content-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The Sink list as renderers write it, and whether it lets an HLS playlist through.
TEST(ProtocolInfo, SinkListAndHlsTypes) {
    const auto answer = [](const std::string& sink) {
        return "<s:Envelope><s:Body><u:GetProtocolInfoResponse "
               "xmlns:u=\"urn:schemas-upnp-org:service:ConnectionManager:1\"><Source></Source>" +
               sink + "</u:GetProtocolInfoResponse></s:Body></s:Envelope>";
    };
    // Sink parsing rules: split on commas, with a backslash-escaped comma kept as a literal comma
    // in its entry; entries trimmed; empty entries dropped; entities decoded; the Source list
    // ignored.
    struct {
        const char* what;
        std::string body;
        std::vector<std::string> protocols;
        bool hls;
    } cases[] = {
        {"a TV without HLS",
         answer("<Sink>http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520,"
                "http-get:*:video/mpeg:*,http-get:*:video/mp2t:*</Sink>"),
         {"http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520", "http-get:*:video/mpeg:*",
          "http-get:*:video/mp2t:*"},
         false},
        {"the Apple type among others, blanks and line breaks between",
         answer("<Sink>\n http-get:*:video/mp4:* ,\n http-get:*:application/vnd.apple.mpegurl:*\n"
                "</Sink>"),
         {"http-get:*:video/mp4:*", "http-get:*:application/vnd.apple.mpegurl:*"},
         true},
        {"letter case of the type ignored", answer("<Sink>http-get:*:Application/X-MpegURL:*</Sink>"),
         {"http-get:*:Application/X-MpegURL:*"}, true},
        {"audio/mpegurl", answer("<Sink>http-get:*:audio/mpegurl:*</Sink>"),
         {"http-get:*:audio/mpegurl:*"}, true},
        {"audio/x-mpegurl without a fourth field", answer("<Sink>http-get:*:audio/x-mpegurl</Sink>"),
         {"http-get:*:audio/x-mpegurl"}, true},
        {"an HLS type in the fourth field is not the format",
         answer("<Sink>http-get:*:video/mp4:application/x-mpegurl</Sink>"),
         {"http-get:*:video/mp4:application/x-mpegurl"}, false},
        {"a type that only begins alike", answer("<Sink>http-get:*:audio/mpegurl2:*</Sink>"),
         {"http-get:*:audio/mpegurl2:*"}, false},
        {"an escaped comma stays in its entry, empty entries dropped",
         answer("<Sink>http-get:*:video/mp4:DLNA.ORG_PN=A\\,B,,http-get:*:audio/mpegurl:*,</Sink>"),
         {"http-get:*:video/mp4:DLNA.ORG_PN=A,B", "http-get:*:audio/mpegurl:*"}, true},
        {"entities in the list", answer("<Sink>http-get:*:video/mp4:a=1&amp;b=2</Sink>"),
         {"http-get:*:video/mp4:a=1&b=2"}, false},
        {"an empty Sink", answer("<Sink></Sink>"), {}, false},
        {"no Sink at all", answer(""), {}, false},
        {"a Source that names HLS does not count",
         "<Source>http-get:*:application/x-mpegurl:*</Source><Sink>http-get:*:video/mp4:*</Sink>",
         {"http-get:*:video/mp4:*"}, false},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> protocols = readSinkProtocols(c.body);
        EXPECT_EQ(protocols, c.protocols) << c.what;
        // HLS counts only when the third field, the content format, equals one of the playlist
        // types in any letter case. A match in the fourth field or on a longer type does not
        // count.
        EXPECT_EQ(protocolsNameHls(protocols), c.hls) << c.what;
    }
}
