#include "discovery/ssdp.h"

#include "common/strings.h"

namespace {

// The value of the first header line whose name is LOCATION (any letter case), up to and
// without its line end; nothing when there is no such line or it has no line end.
std::optional<std::string_view> locationValue(std::string_view text) {
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        const std::size_t lineEnd = text.find("\r\n", lineStart);
        const std::string_view line =
            text.substr(lineStart, lineEnd == std::string_view::npos ? std::string_view::npos
                                                                     : lineEnd - lineStart);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            equalsIgnoringCase(trimBlanks(line.substr(0, colon)), "LOCATION")) {
            if (lineEnd == std::string_view::npos) return std::nullopt;
            return line.substr(colon + 1);
        }
        if (lineEnd == std::string_view::npos) break;
        lineStart = lineEnd + 2;
    }
    return std::nullopt;
}

}  // namespace

std::optional<SsdpLocation> readSsdpDatagram(const char* data, std::size_t n) {
    if (data == nullptr) return std::nullopt;
    const std::string_view text(data, n);
    if (text.find("AVTransport") == std::string_view::npos) return std::nullopt;
    // Only the LOCATION header names the description: libupnp renderers put an OPT header
    // holding "http://schemas.upnp.org/..." after it, and other headers may hold URLs too.
    const auto value = locationValue(text);
    if (!value) return std::nullopt;
    const std::size_t http = value->find("http");
    if (http == std::string_view::npos) return std::nullopt;
    // A URL holds no control characters. A lone LF or CR inside the LOCATION line would end
    // the request line of the description request early and let the sender add headers of
    // its own; a NUL ends the text where the device's C string ended it.
    std::string_view url = value->substr(http);
    url = url.substr(0, url.find_first_of(std::string_view("\r\n\0", 3)));
    // "http://" is skipped by its length without being compared: an https URL leaves a text
    // that starts with "/" and so an empty host, which is ignored below.
    if (url.size() < 7) return std::nullopt;
    const std::string_view rest = url.substr(7);
    const std::size_t slash = rest.find('/');
    SsdpLocation location;
    location.hostPort = std::string(rest.substr(0, slash));
    location.descriptionPath =
        slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
    if (location.hostPort.empty() || location.hostPort.size() >= HOST_PORT_CAPACITY) {
        return std::nullopt;
    }
    return location;
}

bool LastSeen::seenOrRemember(std::string_view hostPort) {
    const std::string_view remembered = hostPort.substr(0, LAST_SEEN_CAPACITY - 1);
    if (remembered.empty() || text_ == remembered) return true;  // empty: no device to list
    text_.assign(remembered);
    return false;
}
