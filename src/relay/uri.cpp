/*
 * Resolves playlist references against a base URL by the steps of RFC 3986 section 5.2. split
 * breaks a URL into scheme, authority, path and query and drops any fragment; merge joins a
 * relative path onto the base's directory; removeDotSegments folds "." and ".." out of a path.
 * resolveUri takes each part from the reference or from the base, according to which parts the
 * reference has, then rebuilds the text. isHttpUrl uses the same split.
 */
#include "relay/uri.h"

#include "common/strings.h"

namespace relay {
namespace {

// Views into the text that was split, valid only while it lives. hasAuthority tells "//" with an
// empty authority apart from no "//" at all.
struct Parts {
    std::string_view scheme;  // without ':'
    bool hasAuthority = false;
    std::string_view authority;
    std::string_view path;
    bool hasQuery = false;
    std::string_view query;
};

// A scheme's first character must be a letter; later ones may also be digits, '+', '-' or '.'.
bool schemeChar(char c, bool first) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

Parts split(std::string_view s) {
    Parts p;
    // The fragment is dropped, so a resolved URL never carries one, not even the reference's.
    s = s.substr(0, s.find('#'));
    const std::size_t colon = s.find(':');
    // colon > 0: text starting with ':' has no scheme.
    if (colon != std::string_view::npos && colon > 0) {
        bool ok = true;
        for (std::size_t i = 0; i < colon; ++i) ok = ok && schemeChar(s[i], i == 0);
        // A colon after a '/' or '?' belongs to the path or query, not a scheme.
        if (ok) {
            p.scheme = s.substr(0, colon);
            s.remove_prefix(colon + 1);
        }
    }
    // The authority runs to the next '/' or '?'. With "//host" alone the path stays empty.
    if (s.size() >= 2 && s[0] == '/' && s[1] == '/') {
        s.remove_prefix(2);
        const std::size_t end = s.find_first_of("/?");
        p.hasAuthority = true;
        p.authority = s.substr(0, end);
        s = end == std::string_view::npos ? std::string_view() : s.substr(end);
    }
    // A bare "?" still sets hasQuery, so the rebuilt URL keeps it.
    const std::size_t q = s.find('?');
    p.path = s.substr(0, q);
    if (q != std::string_view::npos) {
        p.hasQuery = true;
        p.query = s.substr(q + 1);
    }
    return p;
}

// RFC 3986 5.2.4.
std::string removeDotSegments(std::string_view in) {
    std::string out;
    // Example: "/a/b/../c" appends "/a" and "/b", then "/../c" becomes "/c" and erases "/b", and
    // "/c" is appended, giving "/a/c".
    while (!in.empty()) {
        if (in.substr(0, 3) == "../") {
            in.remove_prefix(3);
        } else if (in.substr(0, 2) == "./") {
            in.remove_prefix(2);
        } else if (in.substr(0, 3) == "/./") {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.substr(0, 4) == "/../" || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            // Drops the last output segment with its slash; output without any '/' is cleared.
            const std::size_t slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // Takes one segment with its leading '/'. The search starts at 1 so that slash does
            // not end it.
            const std::size_t next = in.find('/', 1);
            out.append(in.substr(0, next));
            in = next == std::string_view::npos ? std::string_view() : in.substr(next);
        }
    }
    return out;
}

std::string merge(const Parts& base, std::string_view path) {
    std::string out;
    if (base.hasAuthority && base.path.empty()) {
        out = "/";
    } else {
        const std::size_t slash = base.path.rfind('/');
        if (slash != std::string_view::npos) out.assign(base.path.substr(0, slash + 1));
    }
    out.append(path);
    return out;
}

}  // namespace

bool isHttpUrl(std::string_view url) {
    const Parts p = split(url);
    return (equalsIgnoringCase(p.scheme, "http") || equalsIgnoringCase(p.scheme, "https")) &&
           p.hasAuthority && !p.authority.empty();
}

std::optional<std::string> resolveUri(std::string_view base, std::string_view reference) {
    reference = trimWhitespace(reference);
    // The reference is checked after trimming. The cast lets UTF-8 bytes of 0x80 and above pass.
    for (char c : reference)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    const Parts b = split(base);
    // The base must have a scheme and "//".
    if (b.scheme.empty() || !b.hasAuthority) return std::nullopt;
    const Parts r = split(reference);

    std::string scheme, authority, path, query;
    bool hasAuthority = false, hasQuery = false;
    // A reference with its own scheme is used whole; only its dot segments are removed.
    if (!r.scheme.empty()) {
        scheme = r.scheme;
        hasAuthority = r.hasAuthority;
        authority = r.authority;
        path = removeDotSegments(r.path);
        hasQuery = r.hasQuery;
        query = r.query;
    } else {
        scheme = b.scheme;
        // A reference starting "//" keeps the base's scheme and nothing else of it.
        if (r.hasAuthority) {
            hasAuthority = true;
            authority = r.authority;
            path = removeDotSegments(r.path);
            hasQuery = r.hasQuery;
            query = r.query;
        } else {
            hasAuthority = b.hasAuthority;
            authority = b.authority;
            if (r.path.empty()) {
                path = b.path;
                hasQuery = r.hasQuery || b.hasQuery;
                query = r.hasQuery ? r.query : b.query;
            } else {
                path = r.path.front() == '/' ? removeDotSegments(r.path)
                                             : removeDotSegments(merge(b, r.path));
                hasQuery = r.hasQuery;
                query = r.query;
            }
        }
    }
    std::string out = scheme + ":";
    if (hasAuthority) out += "//" + authority;
    out += path;
    if (hasQuery) out += "?" + query;
    return out;
}

}  // namespace relay
