#include "discovery/description.h"

#include <cstdint>

#include "common/strings.h"
#include "common/utf.h"

namespace {

// A GET of path from hostPort; moreHeaders, each ended by CRLF, come between Host and the
// closing Content-Length.
std::string getRequest(std::string_view path, std::string_view hostPort,
                       std::string_view moreHeaders) {
    std::string r = "GET ";
    r += path;
    r += " HTTP/1.1\r\nHost: ";
    r += hostPort;
    r += "\r\n";
    r += moreHeaders;
    r += "Content-Length: 0\r\n\r\n";
    return r;
}

}  // namespace

std::string descriptionRequest(std::string_view descriptionPath, std::string_view hostPort) {
    return getRequest(descriptionPath, hostPort, "Content-Type: text/xml; charset=\"utf-8\"\r\n");
}

std::string iconRequest(std::string_view iconPath, std::string_view hostPort) {
    return getRequest(iconPath, hostPort, "");
}

namespace {

constexpr auto npos = std::string_view::npos;

// The text between the first open tag and the first close tag at or after `from`; false when
// either is missing or the close comes before the open's end.
bool between(std::string_view doc, std::size_t from, std::string_view open, std::string_view close,
             std::string_view* text) {
    const std::size_t o = doc.find(open, from);
    const std::size_t e = doc.find(close, from);
    if (o == npos || e == npos) return false;
    const std::size_t s = o + open.size();
    if (e < s) return false;
    *text = doc.substr(s, e - s);
    return true;
}

// The request path a URL of the description names; false when it cannot be one.
bool requestPath(std::string_view url, std::string* path) {
    url = trimWhitespace(url);
    if (startsWithIgnoringCase(url, "http://")) {
        const std::size_t slash = url.find('/', 7);
        url = slash == npos ? std::string_view() : url.substr(slash);
    }
    for (const char c : url) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) return false;
    }
    if (url.size() + 1 > MAX_URL_PATH_BYTES) return false;
    path->clear();
    if (url.empty() || url.front() != '/') path->push_back('/');
    path->append(url);
    return true;
}

}  // namespace

DescriptionFields extractDescriptionFields(std::string_view doc) {
    DescriptionFields f;
    std::string_view text;

    const std::size_t service = doc.find("AVTransport:1");
    if (service != npos && between(doc, service, "<controlURL>", "</controlURL>", &text)) {
        f.hasControlPath = requestPath(text, &f.controlPath);
    }

    const std::size_t icon = doc.find("<icon>");
    if (icon != npos && between(doc, icon, "<url>", "</url>", &text)) {
        f.hasIcon = requestPath(text, &f.iconPath);
    }

    if (between(doc, 0, "<friendlyName>", "</friendlyName>", &text)) {
        f.hasName = true;
        f.friendlyName = std::string(cutUtf8(text, NAME_BYTES_CAPACITY - 1));
    }
    return f;
}

HostAndPort splitHostPort(std::string_view hostPort) {
    HostAndPort r;
    const std::size_t colon = hostPort.find(':');
    r.address = std::string(hostPort.substr(0, colon));
    if (colon == npos) {
        r.port = 80;
        return r;
    }
    std::int32_t value = 0;
    for (std::size_t i = colon + 1; i < hostPort.size(); ++i) {
        const char c = hostPort[i];
        if (c < '0' || c > '9') break;
        if (value > (0x7fffffff - 9) / 10) break;  // far past any port; stop before overflow
        value = value * 10 + (c - '0');
    }
    r.port = value;
    return r;
}
