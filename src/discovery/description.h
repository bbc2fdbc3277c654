#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The renderer description: the two requests and the fields taken from the document.

inline constexpr std::size_t NAME_BYTES_CAPACITY = 48;  // UTF-8 name bytes, NUL included
// A control or icon path longer than this is taken as absent: no renderer names one.
inline constexpr std::size_t MAX_URL_PATH_BYTES = 4096;

std::string descriptionRequest(std::string_view descriptionPath, std::string_view hostPort);
std::string iconRequest(std::string_view iconPath, std::string_view hostPort);

struct DescriptionFields {
    bool hasControlPath = false;
    std::string controlPath;  // always begins with "/", whole
    bool hasIcon = false;
    std::string iconPath;  // always begins with "/"
    bool hasName = false;
    std::string friendlyName;  // UTF-8, cut (at a character) to fit its 48-byte buffer
};

// Finds the fields by their markers, first match winning, all case-sensitive:
// - control path: the first "<controlURL>" ... "</controlURL>" after the first
//   "AVTransport:1" (the AVTransport service's type);
// - icon path: the first "<url>" ... "</url>" after the first "<icon>";
// - name: the first "<friendlyName>" ... "</friendlyName>" (the root device's).
// The text between the markers, without the blanks and line breaks around it, becomes a
// request path: a relative URL gets a "/" in front, an absolute http:// URL gives its path
// (the renderer names itself as the host). A field whose markers are missing or out of order,
// or whose text holds a control character, a blank or more than MAX_URL_PATH_BYTES, is
// absent: it would not make a request line, or would make another one. Only the given bytes
// are read.
DescriptionFields extractDescriptionFields(std::string_view document);

// hostPort split at its first ":": the address text and the decimal port (digits up to the
// first non-digit; 80, HTTP's default, when there is no ":").
struct HostAndPort {
    std::string address;
    int port = 0;
};
HostAndPort splitHostPort(std::string_view hostPort);
