#include "discovery/description.h"

#include <algorithm>
#include <vector>

#include "common/strings.h"
#include "common/xml_text.h"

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

// A name fit for one line of a list, a label and a settings record: a line break or a tab
// becomes a blank, and a name of a whole document is cut without splitting a character.
std::string oneLineName(std::string name) {
    for (char& c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) c = ' ';
    }
    if (name.size() > MAX_FRIENDLY_NAME_BYTES) {
        std::size_t cut = MAX_FRIENDLY_NAME_BYTES;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name;
}

// Whether any byte would end or split a request line.
bool holdsBlankOrControl(std::string_view text) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) return true;
    }
    return false;
}

// The path with its "." and ".." segments removed; path begins with "/".
std::string removeDotSegments(std::string_view path) {
    std::vector<std::string_view> kept;
    std::size_t at = 1;
    for (;;) {
        const std::size_t slash = path.find('/', at);
        const bool last = slash == npos;
        const std::string_view segment = path.substr(at, last ? npos : slash - at);
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
            if (last) kept.emplace_back();
        } else if (segment == ".") {
            if (last) kept.emplace_back();
        } else {
            kept.push_back(segment);
        }
        if (last) break;
        at = slash + 1;
    }
    std::string out;
    for (const std::string_view segment : kept) {
        out += '/';
        out += segment;
    }
    return out.empty() ? "/" : out;
}

// The authority of an http:// URL as the text to connect to and send as Host; absent when it
// names no usable host and port.
std::optional<std::string> authorityHostPort(std::string_view authority) {
    if (authority.empty() || authority.find('@') != npos) return std::nullopt;
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty()) return std::nullopt;
    if (colon == npos) return std::string(host);
    const std::string_view port = authority.substr(colon + 1);
    if (port.empty()) return std::string(host);  // an empty port is HTTP's default
    if (port.size() > 5) return std::nullopt;
    for (const char c : port)
        if (c < '0' || c > '9') return std::nullopt;
    if (splitHostPort(authority).port > 65535) return std::nullopt;
    return std::string(authority);
}

bool sameEndpoint(std::string_view a, std::string_view b) {
    const HostAndPort x = splitHostPort(a);
    const HostAndPort y = splitHostPort(b);
    return x.port == y.port && equalsIgnoringCase(x.address, y.address);
}

// Whether serviceType names the service of that name, any version:
// urn:schemas-upnp-org:service:NAME:DIGITS.
bool isServiceType(std::string_view serviceType, std::string_view name) {
    constexpr std::string_view prefix = "urn:schemas-upnp-org:service:";
    if (!serviceType.starts_with(prefix)) return false;
    serviceType.remove_prefix(prefix.size());
    if (!serviceType.starts_with(name)) return false;
    serviceType.remove_prefix(name.size());
    if (serviceType.size() < 2 || serviceType.front() != ':') return false;
    serviceType.remove_prefix(1);
    for (const char c : serviceType)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::optional<UrlTarget> resolveUrl(std::string_view reference, const UrlTarget& base) {
    reference = trimWhitespace(reference);
    if (reference.empty() || holdsBlankOrControl(reference)) return std::nullopt;
    reference = reference.substr(0, reference.find('#'));

    UrlTarget target;
    std::string_view rest = reference;
    if (startsWithIgnoringCase(rest, "https://")) return std::nullopt;
    const bool networkPath = rest.starts_with("//");
    if (networkPath || startsWithIgnoringCase(rest, "http://")) {
        rest.remove_prefix(networkPath ? 2 : 7);
        const std::size_t end = std::min(rest.find('/'), rest.find('?'));
        const std::optional<std::string> hostPort = authorityHostPort(rest.substr(0, end));
        if (!hostPort) return std::nullopt;
        target.hostPort = sameEndpoint(*hostPort, base.hostPort) ? base.hostPort : *hostPort;
        rest = end == npos ? std::string_view() : rest.substr(end);
        if (rest.empty() || rest.front() == '?') {
            target.path.push_back('/');
        }
    } else {
        target.hostPort = base.hostPort;
    }

    const std::size_t question = rest.find('?');
    const std::string_view path = rest.substr(0, question);
    const std::string_view query = question == npos ? std::string_view() : rest.substr(question);
    const std::string_view basePath = std::string_view(base.path).substr(0, base.path.find('?'));
    if (!target.path.empty()) {
        // An http:// URL with nothing after its authority but a query.
    } else if (path.empty()) {
        // "?x" keeps the base's path; with no query either the reference was only a fragment.
        if (query.empty()) return std::nullopt;
        target.path.assign(basePath.empty() ? std::string_view("/") : basePath);
    } else if (path.front() == '/') {
        target.path = removeDotSegments(path);
    } else {
        const std::size_t slash = basePath.rfind('/');
        std::string merged(slash == npos ? std::string_view("/") : basePath.substr(0, slash + 1));
        merged.append(path);
        target.path = removeDotSegments(merged);
    }
    target.path.append(query);
    if (target.path.size() + 1 > MAX_URL_PATH_BYTES ||
        target.hostPort.size() > MAX_URL_HOST_PORT_BYTES || holdsBlankOrControl(target.hostPort)) {
        return std::nullopt;
    }
    return target;
}

DescriptionFields extractDescriptionFields(std::string_view doc, const UrlTarget& location) {
    DescriptionFields f;
    std::string_view text;

    UrlTarget base = location;
    if (between(doc, 0, "<URLBase>", "</URLBase>", &text)) {
        if (auto urlBase = resolveUrl(unescapeXml(text), location)) base = std::move(*urlBase);
    }

    for (std::size_t at = doc.find("<service>"); at != npos; at = doc.find("<service>", at)) {
        at += std::string_view("<service>").size();
        const std::size_t end = doc.find("</service>", at);
        if (end == npos) break;
        const std::string_view service = doc.substr(at, end - at);
        at = end;
        std::string_view type;
        if (!between(service, 0, "<serviceType>", "</serviceType>", &type)) continue;
        type = trimWhitespace(type);
        std::optional<UrlTarget>* field =
            isServiceType(type, "AVTransport")         ? &f.control
            : isServiceType(type, "RenderingControl")  ? &f.renderingControl
            : isServiceType(type, "ConnectionManager") ? &f.connectionManager
                                                       : nullptr;
        if (field == nullptr || field->has_value()) continue;
        if (between(service, 0, "<controlURL>", "</controlURL>", &text)) {
            *field = resolveUrl(unescapeXml(text), base);
        }
    }

    const std::size_t icon = doc.find("<icon>");
    if (icon != npos && between(doc, icon, "<url>", "</url>", &text)) {
        f.icon = resolveUrl(unescapeXml(text), base);
    }

    if (between(doc, 0, "<friendlyName>", "</friendlyName>", &text)) {
        f.hasName = true;
        // Names are XML text: "Tom &amp; Jerry's TV" is shown with its ampersand.
        f.friendlyName = oneLineName(unescapeXml(text));
    }
    return f;
}
