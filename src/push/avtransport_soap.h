#pragma once

#include <string>
#include <string_view>

#include "common/media_type.h"

// The three AVTransport:1 control requests a renderer gets when something is pushed to it, as
// bytes. Nothing here touches a socket: the callers send what these build.

inline constexpr std::string_view SOAP_ENVELOPE_URI = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view SOAP_ENCODING_URI = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr std::string_view DUBLIN_CORE_URI = "http://purl.org/dc/elements/1.1/";
// Renderers read the `sec:` and `pv:` attributes by prefix and never resolve these; they only
// have to stay the same from one push to the next. The `sec:` one is the URI the TVs that
// read sec:CaptionInfo elements were built against, so a renderer that does check it finds
// the one it knows.
inline constexpr std::string_view SEC_NAMESPACE_URI = "http://www.sec.co.kr/";
inline constexpr std::string_view PV_NAMESPACE_URI = "urn:korvanstelle:metadata-1-0/pv/";

extern const std::string STOP_BODY;
extern const std::string SET_URI_HEAD;
extern const std::string SET_URI_TAIL;
extern const std::string PLAY_BODY;

// Escapes a URL for element text: & < > and " become entities. Every other byte, non-ASCII
// and a trailing line break included, stays as it is.
std::string escapeUrlForXml(std::string_view url);

// Escapes a text for element text: & < > become entities, quotes stay plain.
std::string escapeXmlText(std::string_view text);

// The compact form's text between CurrentURI and the URL in the res element: the DIDL-Lite
// markup escaped by hand, attribute quotes plain, the title escaped in the document and once
// more with it.
std::string setUriMiddle(std::string_view title, const MediaType& type);

// How the DIDL-Lite metadata travels inside CurrentURIMetaData.
enum class MetadataForm {
    // The document as most renderers have always been sent it: its markup escaped once, the
    // URL in it escaped only once as well (so an & reads as a bare & once the renderer has
    // unescaped the metadata). Some renderers accept nothing else.
    Compact,
    // The document built as XML (URL escaped inside it), then escaped as a whole, so an & in
    // the URL travels as "&amp;amp;".
    Standard,
    // No metadata at all.
    Empty,
};

// The SetAVTransportURI body for url (as passed, not yet escaped). The metadata describes
// the item by its title (UTF-8, not yet escaped; control characters become blanks) and its
// type: the MIME type in the res protocolInfo with the type's DLNA features, the UPnP class
// of its kind. A type of unknown kind is described as any video ("video/*", videoItem),
// which is what renderers were told of every item before types were known.
// A subtitle URL, where given, is announced in the three ways TVs read it (see
// didlSubtitleParts).
std::string buildSetUriBody(std::string_view url, std::string_view title, const MediaType& type,
                            MetadataForm form, std::string_view subtitleUrl = {});

// The DIDL-Lite document describing the item at url, unescaped.
std::string buildDidlLite(std::string_view url, std::string_view title, const MediaType& type,
                          std::string_view subtitleUrl = {});

// What follows the item's res element for a subtitle at url (already escaped for XML): a
// second res of type text/srt, sec:CaptionInfoEx and sec:CaptionInfo, each of type srt.
std::string didlSubtitleParts(std::string_view escapedUrl);

std::string buildStopRequest(std::string_view controlPath, std::string_view hostPort);
std::string buildSetUriRequest(std::string_view controlPath, std::string_view hostPort,
                               std::string_view body);
std::string buildPlayRequest(std::string_view controlPath, std::string_view hostPort);
