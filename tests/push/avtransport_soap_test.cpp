#include "push/avtransport_soap.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string ENVELOPE_ELEMENT = "http://schemas.xmlsoap.org/soap/envelope/";
const std::string kEncoding = "http://schemas.xmlsoap.org/soap/encoding/";

// The bodies written out literally, so a change to any byte of the builders shows up here.
const std::string kStopBody =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"" + ENVELOPE_ELEMENT +
    "\" s:encodingStyle=\"" + kEncoding +
    "\"><s:Body><u:Stop xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><InstanceID>0</"
    "InstanceID></u:Stop></s:Body></s:Envelope>";
const std::string kPlayBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"" + ENVELOPE_ELEMENT +
    "\" s:encodingStyle=\"" + kEncoding +
    "\"><s:Body><u:Play xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><InstanceID>0</"
    "InstanceID><Speed>1</Speed></u:Play></s:Body></s:Envelope>";
const std::string kSetUriHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"" + ENVELOPE_ELEMENT +
    "\" s:encodingStyle=\"" + kEncoding +
    "\"><s:Body><u:SetAVTransportURI xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">"
    "<InstanceID>0</InstanceID><CurrentURI>";
const std::string kSetUriMiddle =
    "</CurrentURI><CurrentURIMetaData>&lt;?xml version='1.0' encoding='utf-8' standalone='yes' "
    "?&gt;&lt;DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" xmlns:sec=\"" +
    std::string(SEC_NAMESPACE_URI) + "\" xmlns:pv=\"" + std::string(PV_NAMESPACE_URI) +
    "\" xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\"&gt;&lt;item id=\"id\" parentID=\"0\" "
    "restricted=\"0\"&gt;&lt;dc:title&gt;This is title&lt;/dc:title&gt;&lt;upnp:artist&gt;"
    "unknow&lt;/upnp:artist&gt;&lt;upnp:class&gt;object.item.videoItem&lt;/upnp:class&gt;&lt;"
    "dc:date&gt;2022-11-24T04:33:12Z&lt;/dc:date&gt;&lt;res protocolInfo=\"http-get:*:video/"
    "*:DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000\" "
    "sec:URIType=\"public\"&gt;";
const std::string kSetUriTail =
    "&lt;/res&gt;&lt;/item&gt;&lt;/DIDL-Lite&gt;</CurrentURIMetaData></u:SetAVTransportURI></"
    "s:Body></s:Envelope>";

std::string head(const std::string& action, const std::string& hostName, std::size_t length) {
    return "POST /upnp/control/rendertransport1 HTTP/1.1\r\n" + hostName +
           ": 192.168.77.2:49494\r\nSOAPAction: \"urn:schemas-upnp-org:service:AVTransport:1#" +
           action + "\"\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

constexpr const char* kPath = "/upnp/control/rendertransport1";
constexpr const char* kHost = "192.168.77.2:49494";

}  // namespace

TEST(AvTransportSoap, FixedTextsHaveTheirExactBytesAndLengths) {
    EXPECT_EQ(STOP_BODY, kStopBody);
    EXPECT_EQ(STOP_BODY.size(), 288u);
    EXPECT_EQ(PLAY_BODY, kPlayBody);
    EXPECT_EQ(PLAY_BODY.size(), 304u);
    EXPECT_EQ(SET_URI_HEAD, kSetUriHead);
    EXPECT_EQ(SET_URI_HEAD.size(), 282u);
    EXPECT_EQ(SET_URI_MIDDLE, kSetUriMiddle);
    EXPECT_EQ(SET_URI_MIDDLE.size(), 726u + SEC_NAMESPACE_URI.size() + PV_NAMESPACE_URI.size());
    EXPECT_EQ(SET_URI_TAIL, kSetUriTail);
    EXPECT_EQ(SET_URI_TAIL.size(), 108u);
}

TEST(AvTransportSoap, StopAndPlayRequestsCarryTheirHeadsAndLengths) {
    // Stop says "Host:", the others "HOST:"; some renderers are picky about neither, but the
    // bytes stay what they always were.
    EXPECT_EQ(buildStopRequest(kPath, kHost), head("Stop", "Host", 288) + kStopBody);
    EXPECT_EQ(buildPlayRequest(kPath, kHost), head("Play", "HOST", 304) + kPlayBody);
}

TEST(AvTransportSoap, SetUriRequestInCompactFormMatchesTheClassicBytes) {
    struct Case {
        const char* name;
        std::string url;
        std::string inBody;  // how the URL stands in CurrentURI and in the res element
    };
    const Case cases[] = {
        {"plain", "http://10.0.0.5:11661/movie.mp4\n", "http://10.0.0.5:11661/movie.mp4\n"},
        {"ampersands", "http://h/p?a=1&b=2&c", "http://h/p?a=1&amp;b=2&amp;c"},
        {"markup", "http://h/<x>\"y\"", "http://h/&lt;x&gt;&quot;y&quot;"},
        {"non-ASCII bytes", "http://h/\xc6\xb5\xb5\xc0.ts", "http://h/\xc6\xb5\xb5\xc0.ts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = kSetUriHead + c.inBody + kSetUriMiddle + c.inBody + kSetUriTail;
        EXPECT_EQ(buildSetUriBody(c.url, MetadataForm::Compact), body);
        EXPECT_EQ(buildSetUriRequest(kPath, kHost, body),
                  head("SetAVTransportURI", "HOST", body.size()) + body);
    }
}

TEST(AvTransportSoap, SetUriBodyGrowsByTwiceTheEscapedUrlWithoutLimit) {
    // Far beyond the classic 2,024-byte body: the builder sizes to fit.
    const std::string url = "http://h/" + std::string(3000, 'a') + "&" + std::string(3000, 'b');
    const std::string body = buildSetUriBody(url, MetadataForm::Compact);
    EXPECT_EQ(body.size(),
              1116u + SEC_NAMESPACE_URI.size() + PV_NAMESPACE_URI.size() + 2 * (url.size() + 4));
    const std::string request = buildSetUriRequest(kPath, kHost, body);
    EXPECT_NE(request.find("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n<?xml"),
              std::string::npos);
}

TEST(AvTransportSoap, StandardFormEscapesTheDocumentAsAWhole) {
    const std::string url = "http://h/p?a=1&b=<2>";
    const std::string body = buildSetUriBody(url, MetadataForm::Standard);
    // CurrentURI is the URL escaped once, as in the compact form.
    const std::string start = kSetUriHead + "http://h/p?a=1&amp;b=&lt;2&gt;</CurrentURI>";
    EXPECT_EQ(body.substr(0, start.size()), start);
    // Inside the metadata the URL is escaped twice: once in the document, once with it.
    EXPECT_NE(body.find("sec:URIType=\"public\"&gt;http://h/p?a=1&amp;amp;b=&amp;lt;2&amp;gt;&lt;"
                        "/res&gt;"),
              std::string::npos);
    // Unescaping the metadata once gives back the well-formed document.
    const std::string open = "<CurrentURIMetaData>";
    const auto from = body.find(open) + open.size();
    const auto to = body.find("</CurrentURIMetaData>");
    std::string metadata = body.substr(from, to - from);
    std::string unescaped;
    for (std::size_t i = 0; i < metadata.size();) {
        if (metadata.compare(i, 5, "&amp;") == 0) {
            unescaped += '&';
            i += 5;
        } else if (metadata.compare(i, 4, "&lt;") == 0) {
            unescaped += '<';
            i += 4;
        } else if (metadata.compare(i, 4, "&gt;") == 0) {
            unescaped += '>';
            i += 4;
        } else {
            unescaped += metadata[i++];
        }
    }
    EXPECT_EQ(unescaped, buildDidlLite(url));
    EXPECT_NE(unescaped.find(">http://h/p?a=1&amp;b=&lt;2&gt;</res>"), std::string::npos);

    // With nothing to escape in the URL, both forms are the same bytes.
    EXPECT_EQ(buildSetUriBody("http://h/a.mp4", MetadataForm::Standard),
              buildSetUriBody("http://h/a.mp4", MetadataForm::Compact));
}

TEST(AvTransportSoap, EmptyFormSendsNoMetadata) {
    EXPECT_EQ(buildSetUriBody("http://h/a&b", MetadataForm::Empty),
              kSetUriHead +
                  "http://h/a&amp;b</CurrentURI><CurrentURIMetaData></CurrentURIMetaData></"
                  "u:SetAVTransportURI></s:Body></s:Envelope>");
}
