#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/ipv4.h"

// The renderer description: the two requests and the fields taken from the document.

// A control or icon path longer than this is taken as absent: no renderer names one.
inline constexpr std::size_t MAX_URL_PATH_BYTES = 4096;
// An authority ("host:port") longer than this is taken as absent.
inline constexpr std::size_t MAX_URL_HOST_PORT_BYTES = 255;
// A device's name is cut to this many bytes (at a character's start): names are meant for
// one line of a list, and devices are advised to keep them under 64 characters.
inline constexpr std::size_t MAX_FRIENDLY_NAME_BYTES = 256;

std::string descriptionRequest(std::string_view descriptionPath, std::string_view hostPort);
std::string iconRequest(std::string_view iconPath, std::string_view hostPort);

// Where a request for a URL goes: the host and port to connect to, which is also the Host
// header's text, and the request target.
struct UrlTarget {
    std::string hostPort;  // "address:port", or "address" for HTTP's port 80
    std::string path;      // begins with "/"; a query is kept
    bool operator==(const UrlTarget&) const = default;
};

// Resolves a URL of a description against base (the description's own URL, or its URLBase)
// the way a browser resolves a link: an http:// URL names its own host and port (the base's
// hostPort text when they are the base's, so that the Host header stays what the device
// itself was sent); "//host/path" likewise; "/path" replaces the base's path; any other text
// is merged with the base's path up to its last "/" ("AVTransport/control" against
// "/dev/desc.xml" gives "/dev/AVTransport/control"), "." and ".." segments removed; a
// fragment is dropped, a query kept. Devices write relative URLs whose first segment holds a
// ":" ("_urn:...:AVTransport_control"), so only http:// and https:// count as schemes.
// Absent for text that could not make a request line, or would make another one: empty,
// holding a control character or a blank, an https:// URL (no TLS here), an authority that
// is empty, holds user information or a port that is not a number up to 65535, or a result
// longer than MAX_URL_PATH_BYTES or MAX_URL_HOST_PORT_BYTES.
std::optional<UrlTarget> resolveUrl(std::string_view reference, const UrlTarget& base);

struct DescriptionFields {
    std::optional<UrlTarget> control;           // the AVTransport service's controlURL
    std::optional<UrlTarget> renderingControl;  // the RenderingControl service's controlURL
    std::optional<UrlTarget> connectionManager;  // the ConnectionManager service's controlURL
    std::optional<UrlTarget> icon;
    bool hasName = false;
    std::string friendlyName;  // UTF-8, decoded; see extractDescriptionFields
};

// Reads the fields of the description found at `location`, by their markers, all
// case-sensitive:
// - control URLs: the "<controlURL>" of the first "<service>" element whose "<serviceType>"
//   is urn:schemas-upnp-org:service:AVTransport:N (RenderingControl:N, ConnectionManager:N),
//   any version N, that gives a usable one;
// - icon: the first "<url>" ... "</url>" after the first "<icon>";
// - name: the first "<friendlyName>" ... "</friendlyName>" (the root device's), its XML
//   entities decoded, each control character (C0 or DEL, raw or decoded) as a blank, cut to
//   MAX_FRIENDLY_NAME_BYTES;
// - the base the URLs resolve against: the "<URLBase>" when it resolves, else location.
// The text between the markers, without the blanks and line breaks around it, is resolved
// with resolveUrl. A field whose markers are missing or out of order is absent. Only the
// given bytes are read.
DescriptionFields extractDescriptionFields(std::string_view document, const UrlTarget& location);
