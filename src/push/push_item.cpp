#include "push/push_item.h"

#include "common/strings.h"
#include "common/utf.h"

namespace {

// The segment with each %XX as its byte; a '%' not followed by two hex digits stays.
std::string percentDecode(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] == '%' && i + 2 < segment.size()) {
            const int high = hexDigitValue(segment[i + 1]);
            const int low = hexDigitValue(segment[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(segment[i]);
    }
    return out;
}

// The host of an authority ("user@host:port"): without the user and the port.
std::string_view hostOf(std::string_view authority) {
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    const std::size_t colon = authority.rfind(':');
    const std::size_t bracket = authority.rfind(']');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket))
        authority = authority.substr(0, colon);
    return authority;
}

}  // namespace

PushItem urlItem(std::string_view url) {
    // Typed addresses keep their blanks and line breaks; the name inside them does not.
    const std::string_view beforeQuery = trimWhitespace(url.substr(0, url.find_first_of("?#")));
    std::string_view authority;
    std::string_view path = beforeQuery;
    const std::size_t scheme = beforeQuery.find("://");
    if (scheme != std::string_view::npos) {
        const std::string_view rest = beforeQuery.substr(scheme + 3);
        const std::size_t slash = rest.find('/');
        authority = rest.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    // The last segment with something in it: "http://h/shows/" is titled "shows".
    std::string_view segment = path;
    while (!segment.empty() && segment.back() == '/') segment.remove_suffix(1);
    const std::size_t slash = segment.rfind('/');
    if (slash != std::string_view::npos) segment.remove_prefix(slash + 1);

    PushItem item;
    item.url = std::string(url);
    item.type = mediaTypeForName(path);
    if (segment.empty()) {
        item.title = std::string(hostOf(authority));
    } else {
        std::string decoded = percentDecode(segment);
        item.title = isUtf8(decoded) ? std::move(decoded) : std::string(segment);
    }
    return item;
}
