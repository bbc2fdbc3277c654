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
    return concat({"<?xml version=\"1.0\" encoding=\"", encoding, "\"?><s:Envelope xmlns:s=\"",
                   SOAP_ENVELOPE_URI, "\" s:encodingStyle=\"", SOAP_ENCODING_URI, "\"><s:Body>"});
}

constexpr std::string_view DIDL_OPEN =
    "<?xml version='1.0' encoding='utf-8' standalone='yes' ?><DIDL-Lite "
    "xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"";
constexpr std::string_view DIDL_ITEM =
    "\" xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\"><item id=\"id\" parentID=\"0\" "
    "restricted=\"0\"><dc:title>This is title</dc:title><upnp:artist>unknow</upnp:artist>"
    "<upnp:class>object.item.videoItem</upnp:class><dc:date>2022-11-24T04:33:12Z</dc:date>"
    "<res protocolInfo=\"http-get:*:video/*:DLNA.ORG_OP=01;DLNA.ORG_CI=0;"
    "DLNA.ORG_FLAGS=01700000000000000000000000000000\" sec:URIType=\"public\">";
constexpr std::string_view DIDL_CLOSE = "</res></item></DIDL-Lite>";

std::string didlBefore() {
    return concat({DIDL_OPEN, DUBLIN_CORE_URI,
                   "\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" xmlns:sec=\"",
                   SEC_NAMESPACE_URI, "\" xmlns:pv=\"", PV_NAMESPACE_URI, DIDL_ITEM});
}

constexpr std::string_view METADATA_OPEN = "</CurrentURI><CurrentURIMetaData>";
constexpr std::string_view SET_URI_END =
    "</CurrentURIMetaData></u:SetAVTransportURI></s:Body></s:Envelope>";

std::string formatHead(const char* format, std::string_view controlPath, std::string_view hostPort,
                       std::size_t bodyLength) {
    const std::string path(controlPath);
    const std::string host(hostPort);
    const int n =
        std::snprintf(nullptr, 0, format, path.c_str(), host.c_str(), static_cast<int>(bodyLength));
    std::string head(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(head.data(), head.size(), format, path.c_str(), host.c_str(),
                  static_cast<int>(bodyLength));
    head.resize(static_cast<std::size_t>(n));
    return head;
}

constexpr char kStopHead[] =
    "POST %s HTTP/1.1\r\nHost: %s\r\nSOAPAction: "
    "\"urn:schemas-upnp-org:service:AVTransport:1#Stop\"\r\nContent-Type: text/xml; "
    "charset=\"utf-8\"\r\nContent-Length: %d\r\n\r\n";
constexpr char kSetUriHead[] =
    "POST %s HTTP/1.1\r\nHOST: %s\r\nSOAPAction: "
    "\"urn:schemas-upnp-org:service:AVTransport:1#SetAVTransportURI\"\r\nContent-Type: text/xml; "
    "charset=\"utf-8\"\r\nContent-Length: %d\r\n\r\n";
constexpr char kPlayHead[] =
    "POST %s HTTP/1.1\r\nHOST: %s\r\nSOAPAction: "
    "\"urn:schemas-upnp-org:service:AVTransport:1#Play\"\r\nContent-Type: text/xml; "
    "charset=\"utf-8\"\r\nContent-Length: %d\r\n\r\n";

}  // namespace

const std::string STOP_BODY =
    envelopeStart("UTF-8") +
    "<u:Stop xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><InstanceID>0</InstanceID>"
    "</u:Stop></s:Body></s:Envelope>";

const std::string SET_URI_HEAD =
    envelopeStart("utf-8") +
    "<u:SetAVTransportURI xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">"
    "<InstanceID>0</InstanceID><CurrentURI>";

// The compact metadata form: the DIDL-Lite markup escaped by hand, attribute quotes plain.
const std::string SET_URI_MIDDLE = std::string(METADATA_OPEN) + escapeXmlText(didlBefore());

const std::string SET_URI_TAIL = escapeXmlText(DIDL_CLOSE) + std::string(SET_URI_END);

const std::string PLAY_BODY =
    envelopeStart("utf-8") +
    "<u:Play xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><InstanceID>0</InstanceID>"
    "<Speed>1</Speed></u:Play></s:Body></s:Envelope>";

std::string escapeXmlText(std::string_view text) {
    // & first, so the entities written for < and > are not escaped again.
    std::string out = replaceCharWithString(text, '&', "&amp;");
    out = replaceCharWithString(out, '<', "&lt;");
    return replaceCharWithString(out, '>', "&gt;");
}

std::string escapeUrlForXml(std::string_view url) {
    return replaceCharWithString(escapeXmlText(url), '"', "&quot;");
}

std::string buildDidlLite(std::string_view url) {
    return didlBefore() + escapeUrlForXml(url) + std::string(DIDL_CLOSE);
}

std::string buildSetUriBody(std::string_view url, MetadataForm form) {
    const std::string escaped = escapeUrlForXml(url);
    switch (form) {
        case MetadataForm::Compact:
            return SET_URI_HEAD + escaped + SET_URI_MIDDLE + escaped + SET_URI_TAIL;
        case MetadataForm::Standard:
            return SET_URI_HEAD + escaped + std::string(METADATA_OPEN) +
                   escapeXmlText(buildDidlLite(url)) + std::string(SET_URI_END);
        case MetadataForm::Empty:
            break;
    }
    return SET_URI_HEAD + escaped + std::string(METADATA_OPEN) + std::string(SET_URI_END);
}

std::string buildStopRequest(std::string_view controlPath, std::string_view hostPort) {
    return formatHead(kStopHead, controlPath, hostPort, STOP_BODY.size()) + STOP_BODY;
}

std::string buildSetUriRequest(std::string_view controlPath, std::string_view hostPort,
                               std::string_view body) {
    return formatHead(kSetUriHead, controlPath, hostPort, body.size()) + std::string(body);
}

std::string buildPlayRequest(std::string_view controlPath, std::string_view hostPort) {
    return formatHead(kPlayHead, controlPath, hostPort, PLAY_BODY.size()) + PLAY_BODY;
}
