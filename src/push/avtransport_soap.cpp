/*
 * Builds the HTTP requests that drive a UPnP AVTransport renderer: Stop, SetAVTransportURI and
 * Play. Stop and Play bodies are fixed strings built at start-up. The SetAVTransportURI body
 * carries the media URL and a DIDL-Lite document with title, type and an optional subtitle,
 * escaped as XML text inside CurrentURIMetaData. buildSetUriBody picks one of three metadata
 * forms, which differ in how many times the markup and URL inside the metadata are escaped.
 * formatHead puts a request line and headers, with the body's byte count, in front of a body.
 */
#include "push/avtransport_soap.h"

#include <cstdio>

#include "common/text.h"

namespace {

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out.append(p);
    return out;
}

// The envelope opening shared by the three bodies up to the action element.
std::string envelopeStart(std::string_view encoding) {
    // The encoding is the only part that varies: Stop passes UTF-8, the other two bodies utf-8.
    return concat({"<?xml version=\"1.0\" encoding=\"", encoding, "\"?><s:Envelope xmlns:s=\"",
                   SOAP_ENVELOPE_URI, "\" s:encodingStyle=\"", SOAP_ENCODING_URI, "\"><s:Body>"});
}

constexpr std::string_view DIDL_OPEN =
    "<?xml version='1.0' encoding='utf-8' standalone='yes' ?><DIDL-Lite "
    "xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"";
constexpr std::string_view DIDL_ITEM =
    "\" xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\"><item id=\"id\" parentID=\"0\" "
    "restricted=\"0\"><dc:title>";
constexpr std::string_view DIDL_CLASS = "</dc:title><upnp:artist>unknow</upnp:artist><upnp:class>";
constexpr std::string_view DIDL_RES =
    "</upnp:class><dc:date>2022-11-24T04:33:12Z</dc:date><res protocolInfo=\"http-get:*:";
constexpr std::string_view DIDL_RES_END = "\" sec:URIType=\"public\">";
constexpr std::string_view DIDL_CLOSE = "</res></item></DIDL-Lite>";
constexpr std::string_view DIDL_RES_CLOSE = "</res>";
constexpr std::string_view DIDL_ITEM_CLOSE = "</item></DIDL-Lite>";

// The document's end after the item's URL, with the subtitle's parts where there is one.
std::string didlClose(std::string_view escapedSubtitleUrl) {
    // Without a subtitle the closing equals DIDL_RES_CLOSE followed by DIDL_ITEM_CLOSE, so both
    // paths end the document the same way.
    if (escapedSubtitleUrl.empty()) return std::string(DIDL_CLOSE);
    return std::string(DIDL_RES_CLOSE) + didlSubtitleParts(escapedSubtitleUrl) +
           std::string(DIDL_ITEM_CLOSE);
}

// What renderers have always been told for a type not known by its name: some video.
constexpr std::string_view ANY_VIDEO = "video/*";

// XML text cannot carry control characters other than line breaks and tabs; a title keeps
// none at all, a renderer shows it on one line.
std::string escapeTitle(std::string_view title) {
    // Works on a copy; each control byte and DEL becomes a space, so a title "A<tab>B" becomes "A
    // B", before the same escaping used for URLs.
    std::string plain(title);
    for (char& c : plain)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return escapeUrlForXml(plain);
}

// The document up to the URL in the res element, unescaped.
std::string didlBefore(std::string_view title, const MediaType& type) {
    const std::string_view mime = type.kind == MediaKind::Unknown ? ANY_VIDEO : type.mime;
    // Only the title is escaped here; the text stops at the open res element, and callers append
    // the URL and the closing.
    return concat({DIDL_OPEN, DUBLIN_CORE_URI,
                   "\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" xmlns:sec=\"",
                   SEC_NAMESPACE_URI, "\" xmlns:pv=\"", PV_NAMESPACE_URI, DIDL_ITEM,
                   escapeTitle(title), DIDL_CLASS, upnpClass(type.kind), DIDL_RES, mime, ":",
                   dlnaFeaturesOf(type), DIDL_RES_END});
}

constexpr std::string_view METADATA_OPEN = "</CurrentURI><CurrentURIMetaData>";
constexpr std::string_view SET_URI_END =
    "</CurrentURIMetaData></u:SetAVTransportURI></s:Body></s:Envelope>";

std::string formatHead(const char* format, std::string_view controlPath, std::string_view hostPort,
                       std::size_t bodyLength) {
    const std::string path(controlPath);
    const std::string host(hostPort);
    // The first snprintf, with a null buffer, only counts the characters; the string gets one more
    // for the terminator snprintf writes, and resize then drops it.
    const int n =
        std::snprintf(nullptr, 0, format, path.c_str(), host.c_str(), static_cast<int>(bodyLength));
    std::string head(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(head.data(), head.size(), format, path.c_str(), host.c_str(),
                  static_cast<int>(bodyLength));
    head.resize(static_cast<std::size_t>(n));
    return head;
}

constexpr char STOP_REQUEST_HEAD[] =
    "POST %s HTTP/1.1\r\nHost: %s\r\nSOAPAction: "
    "\"urn:schemas-upnp-org:service:AVTransport:1#Stop\"\r\nContent-Type: text/xml; "
    "charset=\"utf-8\"\r\nContent-Length: %d\r\n\r\n";
constexpr char SET_URI_REQUEST_HEAD[] =
    "POST %s HTTP/1.1\r\nHOST: %s\r\nSOAPAction: "
    "\"urn:schemas-upnp-org:service:AVTransport:1#SetAVTransportURI\"\r\nContent-Type: text/xml; "
    "charset=\"utf-8\"\r\nContent-Length: %d\r\n\r\n";
constexpr char PLAY_REQUEST_HEAD[] =
    "POST %s HTTP/1.1\r\nHOST: %s\r\nSOAPAction: "
    "\"urn:schemas-upnp-org:service:AVTransport:1#Play\"\r\nContent-Type: text/xml; "
    "charset=\"utf-8\"\r\nContent-Length: %d\r\n\r\n";

}  // namespace

// Its size is the Content-Length buildStopRequest sends.
const std::string STOP_BODY =
    envelopeStart("UTF-8") +
    "<u:Stop xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><InstanceID>0</InstanceID>"
    "</u:Stop></s:Body></s:Envelope>";

const std::string SET_URI_HEAD =
    envelopeStart("utf-8") +
    "<u:SetAVTransportURI xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">"
    "<InstanceID>0</InstanceID><CurrentURI>";

// The tail of the compact form without a subtitle: the item's closing escaped once, then the SOAP
// closing unescaped.
const std::string SET_URI_TAIL = escapeXmlText(DIDL_CLOSE) + std::string(SET_URI_END);

const std::string PLAY_BODY =
    envelopeStart("utf-8") +
    "<u:Play xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><InstanceID>0</InstanceID>"
    "<Speed>1</Speed></u:Play></s:Body></s:Envelope>";

// Apostrophes and double quotes pass unchanged; escapeUrlForXml adds &quot; for text placed inside
// double-quoted attributes.
std::string escapeXmlText(std::string_view text) {
    // & first, so the entities written for < and > are not escaped again.
    std::string out = replaceCharWithString(text, '&', "&amp;");
    out = replaceCharWithString(out, '<', "&lt;");
    return replaceCharWithString(out, '>', "&gt;");
}

std::string escapeUrlForXml(std::string_view url) {
    return replaceCharWithString(escapeXmlText(url), '"', "&quot;");
}

std::string setUriMiddle(std::string_view title, const MediaType& type) {
    // Escapes the DIDL-Lite prefix once for embedding; the URL callers add after it is only
    // attribute-escaped, so it stays one escaping level shallower than the markup around it.
    return std::string(METADATA_OPEN) + escapeXmlText(didlBefore(title, type));
}

// The subtitle's parts with markup passed through markup(): as it stands in the document, or
// escaped for the compact form, where the URL between stays escaped only once.
namespace {

// Only the fixed markup passes through markup; the URL is inserted as given, three times: in a res
// element, in CaptionInfoEx and in CaptionInfo.
template <typename Markup>
std::string subtitleParts(std::string_view escapedUrl, Markup markup) {
    return concat({markup("<res protocolInfo=\"http-get:*:text/srt:*\">"), escapedUrl,
                   markup("</res><sec:CaptionInfoEx sec:type=\"srt\">"), escapedUrl,
                   markup("</sec:CaptionInfoEx><sec:CaptionInfo sec:type=\"srt\">"), escapedUrl,
                   markup("</sec:CaptionInfo>")});
}

}  // namespace

std::string didlSubtitleParts(std::string_view escapedUrl) {
    return subtitleParts(escapedUrl, [](std::string_view m) { return std::string(m); });
}

std::string buildDidlLite(std::string_view url, std::string_view title, const MediaType& type,
                          std::string_view subtitleUrl) {
    // The URL and subtitle URL are escaped for attribute use; an empty subtitleUrl leaves the
    // subtitle parts out.
    return didlBefore(title, type) + escapeUrlForXml(url) +
           didlClose(subtitleUrl.empty() ? std::string() : escapeUrlForXml(subtitleUrl));
}

std::string buildSetUriBody(std::string_view url, std::string_view title, const MediaType& type,
                            MetadataForm form, std::string_view subtitleUrl) {
    // For url "a&b", escaped is "a&amp;b" and goes into CurrentURI in every form; Compact puts it
    // into the metadata as is, while Standard escapes the whole DIDL again, giving "a&amp;amp;b"
    // there.
    const std::string escaped = escapeUrlForXml(url);
    switch (form) {
        case MetadataForm::Compact:
            // As the item's URL: the subtitle's escaped once, inside markup escaped once.
            if (!subtitleUrl.empty()) {
                // The res element is closed with escaped markup, and the subtitle parts take
                // escapeXmlText as markup, so their URLs get the same single escaping as the
                // item's.
                return SET_URI_HEAD + escaped + setUriMiddle(title, type) + escaped +
                       escapeXmlText(DIDL_RES_CLOSE) +
                       subtitleParts(escapeUrlForXml(subtitleUrl),
                                     [](std::string_view m) { return escapeXmlText(m); }) +
                       escapeXmlText(DIDL_ITEM_CLOSE) + std::string(SET_URI_END);
            }
            return SET_URI_HEAD + escaped + setUriMiddle(title, type) + escaped + SET_URI_TAIL;
        case MetadataForm::Standard:
            // buildDidlLite is escaped as a whole here, so every part of the DIDL, URLs included,
            // is escaped one level more than in the compact form.
            return SET_URI_HEAD + escaped + std::string(METADATA_OPEN) +
                   escapeXmlText(buildDidlLite(url, title, type, subtitleUrl)) +
                   std::string(SET_URI_END);
        case MetadataForm::Empty:
            break;
    }
    // Empty, and any form value not listed in the switch, ends in an empty CurrentURIMetaData
    // element.
    return SET_URI_HEAD + escaped + std::string(METADATA_OPEN) + std::string(SET_URI_END);
}

std::string buildStopRequest(std::string_view controlPath, std::string_view hostPort) {
    // Content-Length is the body's size in bytes, measured on the same string that is then
    // appended.
    return formatHead(STOP_REQUEST_HEAD, controlPath, hostPort, STOP_BODY.size()) + STOP_BODY;
}

std::string buildSetUriRequest(std::string_view controlPath, std::string_view hostPort,
                               std::string_view body) {
    return formatHead(SET_URI_REQUEST_HEAD, controlPath, hostPort, body.size()) + std::string(body);
}

std::string buildPlayRequest(std::string_view controlPath, std::string_view hostPort) {
    return formatHead(PLAY_REQUEST_HEAD, controlPath, hostPort, PLAY_BODY.size()) + PLAY_BODY;
}
