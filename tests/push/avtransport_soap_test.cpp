#include "push/avtransport_soap.h"

#include <gtest/gtest.h>

#include <string>

#include "common/media_type.h"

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

// The title every item had before items were described by what they are; with an unknown
// type it gives the bytes renderers have always been sent.
constexpr const char* kOldTitle = "This is title";
const MediaType kUnknown{};

// kSetUriMiddle with the item's title (as it stands in the body), type, flags and class.
std::string middle(const std::string& title, const std::string& mime, const std::string& flags,
                   const std::string& upnpClass) {
    return "</CurrentURI><CurrentURIMetaData>&lt;?xml version='1.0' encoding='utf-8' "
           "standalone='yes' ?&gt;&lt;DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/"
           "DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" xmlns:sec=\"" +
           std::string(SEC_NAMESPACE_URI) + "\" xmlns:pv=\"" + std::string(PV_NAMESPACE_URI) +
           "\" xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\"&gt;&lt;item id=\"id\" "
           "parentID=\"0\" restricted=\"0\"&gt;&lt;dc:title&gt;" +
           title +
           "&lt;/dc:title&gt;&lt;upnp:artist&gt;unknow&lt;/upnp:artist&gt;&lt;upnp:class&gt;" +
           upnpClass +
           "&lt;/upnp:class&gt;&lt;dc:date&gt;2022-11-24T04:33:12Z&lt;/dc:date&gt;&lt;"
           "res protocolInfo=\"http-get:*:" +
           mime + ":DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=" + flags +
           "\" sec:URIType=\"public\"&gt;";
}

constexpr const char* kStreamingFlags = "01700000000000000000000000000000";
constexpr const char* kInteractiveFlags = "00F00000000000000000000000000000";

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
    EXPECT_EQ(setUriMiddle(kOldTitle, kUnknown), kSetUriMiddle);
    EXPECT_EQ(setUriMiddle(kOldTitle, kUnknown).size(),
              726u + SEC_NAMESPACE_URI.size() + PV_NAMESPACE_URI.size());
    EXPECT_EQ(middle(kOldTitle, "video/*", kStreamingFlags, "object.item.videoItem"),
              kSetUriMiddle);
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
        EXPECT_EQ(buildSetUriBody(c.url, kOldTitle, kUnknown, MetadataForm::Compact), body);
        EXPECT_EQ(buildSetUriRequest(kPath, kHost, body),
                  head("SetAVTransportURI", "HOST", body.size()) + body);
    }
}

TEST(AvTransportSoap, SetUriBodyGrowsByTwiceTheEscapedUrlWithoutLimit) {
    // Far beyond the classic 2,024-byte body: the builder sizes to fit.
    const std::string url = "http://h/" + std::string(3000, 'a') + "&" + std::string(3000, 'b');
    const std::string body = buildSetUriBody(url, kOldTitle, kUnknown, MetadataForm::Compact);
    EXPECT_EQ(body.size(),
              1116u + SEC_NAMESPACE_URI.size() + PV_NAMESPACE_URI.size() + 2 * (url.size() + 4));
    const std::string request = buildSetUriRequest(kPath, kHost, body);
    EXPECT_NE(request.find("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n<?xml"),
              std::string::npos);
}

TEST(AvTransportSoap, StandardFormEscapesTheDocumentAsAWhole) {
    const std::string url = "http://h/p?a=1&b=<2>";
    const std::string body = buildSetUriBody(url, kOldTitle, kUnknown, MetadataForm::Standard);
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
    EXPECT_EQ(unescaped, buildDidlLite(url, kOldTitle, kUnknown));
    EXPECT_NE(unescaped.find(">http://h/p?a=1&amp;b=&lt;2&gt;</res>"), std::string::npos);

    // With nothing to escape in the URL, both forms are the same bytes.
    EXPECT_EQ(buildSetUriBody("http://h/a.mp4", kOldTitle, kUnknown, MetadataForm::Standard),
              buildSetUriBody("http://h/a.mp4", kOldTitle, kUnknown, MetadataForm::Compact));
}

TEST(AvTransportSoap, EmptyFormSendsNoMetadata) {
    EXPECT_EQ(buildSetUriBody("http://h/a&b", kOldTitle, kUnknown, MetadataForm::Empty),
              kSetUriHead +
                  "http://h/a&amp;b</CurrentURI><CurrentURIMetaData></CurrentURIMetaData></"
                  "u:SetAVTransportURI></s:Body></s:Envelope>");
}

TEST(AvTransportSoap, ItemIsDescribedByItsTypeAndTitleInEveryForm) {
    struct Case {
        const char* name;
        std::string url;
        std::string title;    // UTF-8, as the push command hands it on
        std::string typedBy;  // the name mediaTypeForName reads
        std::string mime, flags, upnpClass;
        std::string titleInBody;    // escaped in the document, then with the document
        std::string urlInDocument;  // the URL in the res element, standard form
    };
    const std::string video = "object.item.videoItem";
    const Case cases[] = {
        {"local video", "http://10.0.0.2:11661/TOKEN/a%20b.mp4", "a b.mp4", "a b.mp4", "video/mp4",
         kStreamingFlags, video, "a b.mp4", "http://10.0.0.2:11661/TOKEN/a%20b.mp4"},
        {"local music", "http://10.0.0.2:11661/TOKEN/song.mp3", "song.mp3", "song.mp3",
         "audio/mpeg", kStreamingFlags, "object.item.audioItem.musicTrack", "song.mp3",
         "http://10.0.0.2:11661/TOKEN/song.mp3"},
        {"local photo", "http://10.0.0.2:11661/TOKEN/P1.JPG", "P1.JPG", "P1.JPG", "image/jpeg",
         kInteractiveFlags, "object.item.imageItem.photo", "P1.JPG",
         "http://10.0.0.2:11661/TOKEN/P1.JPG"},
        // Not known by its name: described as every item was before.
        {"unknown extension", "http://10.0.0.2:11661/TOKEN/notes.xyz", "notes.xyz", "notes.xyz",
         "video/*", kStreamingFlags, video, "notes.xyz", "http://10.0.0.2:11661/TOKEN/notes.xyz"},
        {"typed URL without extension", "http://tv.example/live", "live", "/live", "video/*",
         kStreamingFlags, video, "live", "http://tv.example/live"},
        {"typed URL with a query", "http://h/v/clip.mp4?sig=a&t=2", "clip.mp4", "/v/clip.mp4",
         "video/mp4", kStreamingFlags, video, "clip.mp4", "http://h/v/clip.mp4?sig=a&amp;t=2"},
        // 电影频道, a list row's GBK name once made UTF-8.
        {"channel row", "http://h/1.ts", "\xe7\x94\xb5\xe5\xbd\xb1\xe9\xa2\x91\xe9\x81\x93",
         "/1.ts", "video/mp2t", kStreamingFlags, video,
         "\xe7\x94\xb5\xe5\xbd\xb1\xe9\xa2\x91\xe9\x81\x93", "http://h/1.ts"},
        // Markup in a title; control characters cannot be XML text and become blanks.
        {"title with markup", "http://h/x.mkv", "Tom & Jerry <1> \"2\"\r\n'3'", "x.mkv",
         "video/x-matroska", kStreamingFlags, video,
         "Tom &amp;amp; Jerry &amp;lt;1&amp;gt; &amp;quot;2&amp;quot;  '3'", "http://h/x.mkv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaType type = mediaTypeForName(c.typedBy);
        const std::string inUri = escapeUrlForXml(c.url);
        const std::string mid = middle(c.titleInBody, c.mime, c.flags, c.upnpClass);
        // The compact form keeps the URL in the metadata escaped once, as it always was; the
        // standard form escapes it with the document.
        const std::string compact = kSetUriHead + inUri + mid + inUri + kSetUriTail;
        const std::string standard =
            kSetUriHead + inUri + mid + escapeXmlText(c.urlInDocument) + kSetUriTail;
        const std::string empty = kSetUriHead + inUri +
                                  "</CurrentURI><CurrentURIMetaData></CurrentURIMetaData></"
                                  "u:SetAVTransportURI></s:Body></s:Envelope>";
        EXPECT_EQ(buildSetUriBody(c.url, c.title, type, MetadataForm::Compact), compact);
        EXPECT_EQ(buildSetUriBody(c.url, c.title, type, MetadataForm::Standard), standard);
        EXPECT_EQ(buildSetUriBody(c.url, c.title, type, MetadataForm::Empty), empty);
        for (const std::string& body : {compact, standard, empty}) {
            EXPECT_EQ(buildSetUriRequest(kPath, kHost, body),
                      head("SetAVTransportURI", "HOST", body.size()) + body);
        }
    }
}
