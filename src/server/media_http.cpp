/*
 * Parses what the media server needs from a raw request head and builds its response heads.
 * checkRequestLine admits only GET and HEAD over HTTP/1.1. parseRangeHeader reads the Range header
 * into a RangeRequest, and decideRange weighs it against the file's length to choose a whole,
 * partial or unsatisfiable answer. buildResponseHead and buildSubtitleHead write the status line
 * and headers for that decision; the media head adds DLNA headers for the file's type.
 * requestHeader and withCaptionInfo let a request that asks for caption info get a CaptionInfo.sec
 * header before the head's closing blank line.
 */
#include "server/media_http.h"

#include "common/strings.h"
#include "platform/codepage.h"

#include <cstdio>
#include <limits>

namespace server {
namespace {

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// The six characters C's isspace accepts in the C locale, so scanning matches a %lld conversion.
bool isScanSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One "%lld" conversion: leading white space, an optional sign, at least one digit. A value
// past the 64-bit range saturates and is flagged.
struct Scanned {
    bool ok = false;
    bool negative = false;
    bool overflow = false;
    std::int64_t value = 0;
};

// *pos moves past the digits only on success; on failure it stays put, even after spaces and a
// sign.
Scanned scanInteger(std::string_view text, std::size_t* pos) {
    Scanned out;
    std::size_t i = *pos;
    while (i < text.size() && isScanSpace(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        out.negative = text[i] == '-';
        ++i;
    }
    const std::size_t digitsStart = i;
    std::uint64_t magnitude = 0;
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tests before multiplying: magnitude*10+digit would pass INT64_MAX exactly when magnitude
        // > (max - digit)/10. Once flagged, magnitude stays at the limit while the remaining
        // digits are still consumed.
        if (magnitude > (limit - digit) / 10) {
            out.overflow = true;
            magnitude = limit;
        } else if (!out.overflow) {
            magnitude = magnitude * 10 + digit;
        }
        ++i;
    }
    // No digits at all, or a sign with none after it, is not a number.
    if (i == digitsStart) return out;
    out.ok = true;
    // A negative overflow gives -INT64_MAX, not INT64_MIN.
    out.value =
        out.negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    *pos = i;
    return out;
}

// The value of the first header line named Range, without the name and colon.
std::optional<std::string_view> findRangeValue(std::string_view request) {
    // The search starts after the first newline, so the request line is never taken for a header.
    std::size_t lineStart = request.find('\n');
    while (lineStart != std::string_view::npos) {
        const std::string_view line = request.substr(lineStart + 1);
        // The blank line ends the head: what follows (a body, a second request sent along
        // with this one) says nothing about this request.
        if (line.empty() || line[0] == '\n' || startsWithIgnoringCase(line, "\r\n")) break;
        // The name matches without case and needs its colon right after it. The view runs to the
        // end of the request; the parser stops at the first character that does not fit.
        if (startsWithIgnoringCase(line, "Range:")) return line.substr(6);
        lineStart = request.find('\n', lineStart + 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<RequestLine> splitRequestLine(std::string_view request) {
    RequestLine line;
    std::size_t i = 0;
    // Skips leading spaces, then takes text up to a line end, or also up to a space unless
    // toLineEnd. i is left on the character that stopped it.
    const auto token = [&](bool toLineEnd) -> std::string_view {
        while (i < request.size() && request[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < request.size() && !isLineEnd(request[i]) && (toLineEnd || request[i] != ' ')) {
            ++i;
        }
        return request.substr(start, i - start);
    };
    line.method = token(false);
    // Method and target must each be followed by a space. "GET /a HTTP/1.1\r\n" gives GET, /a and
    // HTTP/1.1; "GET /a" is refused.
    if (line.method.empty() || i >= request.size() || request[i] != ' ') return std::nullopt;
    line.target = token(false);
    if (line.target.empty() || i >= request.size() || request[i] != ' ') return std::nullopt;
    // The version runs to the line end and may hold spaces.
    line.version = token(true);
    if (line.version.empty()) return std::nullopt;
    return line;
}

std::optional<RequestMethod> checkRequestLine(std::string_view request) {
    const auto line = splitRequestLine(request);
    // Version and method compare exactly, with case: "HTTP/1.0" and "get" are refused.
    if (!line || line->version != "HTTP/1.1") return std::nullopt;
    if (line->method == "GET") return RequestMethod::Get;
    if (line->method == "HEAD") return RequestMethod::Head;
    return std::nullopt;
}

// Either CRLF line ends or bare newlines can end a head.
bool requestHeadComplete(std::string_view received) {
    return received.find("\r\n\r\n") != std::string_view::npos ||
           received.find("\n\n") != std::string_view::npos;
}

RangeRequest parseRangeHeader(std::string_view request) {
    RangeRequest range;
    const auto value = findRangeValue(request);
    // With no Range header the form stays None. From here on, a header that fails to parse is
    // Unparsable, which decideRange answers with the whole file.
    if (!value) return range;
    range.form = RangeRequest::Form::Unparsable;

    // The literal "bytes=" with any white space before it.
    std::size_t pos = 0;
    while (pos < value->size() && isScanSpace((*value)[pos])) ++pos;
    // The unit compares with case: "Bytes=" is Unparsable.
    if (value->substr(pos, 6) != "bytes=") return range;
    pos += 6;

    const Scanned start = scanInteger(*value, &pos);
    // An overflowing start is refused, not clamped.
    if (!start.ok || start.overflow) return range;
    // scanInteger reads the '-' of "bytes=-500" as a sign, so a negative start is a suffix:
    // -(-500) = 500.
    if (start.negative) {
        // bytes=-N. Anything else after it ("-5-10") is not a range we understand.
        if (pos < value->size() && (*value)[pos] == '-') return range;
        range.form = RangeRequest::Form::Suffix;
        range.suffixLength = -start.value;
        return range;
    }
    range.form = RangeRequest::Form::Span;
    range.start = start.value;
    // "bytes=0-499" sets end to 499. In "bytes=500-" the second scan finds no digit, so end keeps
    // its default. Anything after the end, such as a second range, is ignored.
    if (pos < value->size() && (*value)[pos] == '-') {
        ++pos;
        const Scanned end = scanInteger(*value, &pos);
        if (end.ok) range.end = end.value;
    }
    return range;
}

// Both ends count: 0..499 is 500 bytes. Whole on an empty file has last -1, so its length is 0.
std::int64_t RangeDecision::bodyLength() const {
    if (kind == Kind::Unsatisfiable) return 0;
    return last - first + 1;
}

RangeDecision decideRange(const RangeRequest& range, std::int64_t length) {
    using Kind = RangeDecision::Kind;
    RangeDecision d;
    switch (range.form) {
        case RangeRequest::Form::None:
        case RangeRequest::Form::Unparsable:
            d.kind = Kind::Whole;
            d.first = 0;
            d.last = length - 1;
            return d;
        case RangeRequest::Form::Suffix:
            // "bytes=-0", and any suffix on an empty file, cannot be served.
            if (range.suffixLength <= 0 || length <= 0) {
                d.kind = Kind::Unsatisfiable;
                return d;
            }
            d.kind = Kind::Partial;
            // Length 1000 with suffix 300 gives 700..999; a suffix of 5000 gives 0..999.
            d.first = range.suffixLength >= length ? 0 : length - range.suffixLength;
            d.last = length - 1;
            return d;
        case RangeRequest::Form::Span:
            break;
    }
    const std::int64_t s = range.start;
    std::int64_t e = range.end;
    // "bytes=0-" is answered as the whole file, but the head still carries a Content-Range.
    if (s == 0 && e == -1) {
        d.kind = Kind::WholeFromZero;
        d.first = 0;
        d.last = length - 1;
        return d;
    }
    // Length 1000: "bytes=900-2000" is clamped to 900..999. "bytes=1000-" starts past the end and
    // is unsatisfiable, as is an end before the start.
    if (e == -1 || e >= length) e = length - 1;
    if (s >= length || e < s) {
        d.kind = Kind::Unsatisfiable;
        return d;
    }
    d.kind = Kind::Partial;
    d.first = s;
    d.last = e;
    return d;
}

MediaType mediaTypeForFile(std::string_view fileName) {
    // The extension keeps its dot and is passed on as written: "Movie.MP4" gives ".MP4".
    const std::size_t dot = fileName.rfind('.');
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : fileName.substr(dot);
    // The table reads names as URLs would; hand it only a plain extension.
    if (extension.empty() || extension.find_first_of("?#/\\") != std::string_view::npos) {
        // A name with no dot, or with a '/', '\\', '?' or '#' after its last dot as in "a.b/c", is
        // looked up as an empty name.
        return mediaTypeForName("");
    }
    return mediaTypeForName(extension);
}

std::string buildResponseHead(const RangeDecision& decision, std::int64_t length,
                              std::string_view fileName) {
    using Kind = RangeDecision::Kind;
    const MediaType media = mediaTypeForFile(fileName);
    const std::string type(media.mime);
    // Every number goes through long long to match %lld.
    const auto n = [](std::int64_t v) { return static_cast<long long>(v); };
    char buffer[256];
    std::string head;
    switch (decision.kind) {
        case Kind::Unsatisfiable:
            // The fixed text is returned alone, without the ETag and DLNA headers below.
            return RESPONSE_RANGE_NOT_SATISFIABLE;
        case Kind::Whole:
            std::snprintf(buffer, sizeof buffer,
                          "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %lld\r\n",
                          type.c_str(), n(length));
            head = buffer;
            break;
        case Kind::WholeFromZero:
            std::snprintf(buffer, sizeof buffer,
                          "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Range: bytes "
                          "%lld-%lld/%lld\r\nContent-Length: %lld\r\n",
                          type.c_str(), 0LL, n(length - 1), n(length), n(length));
            head = buffer;
            break;
        case Kind::Partial:
            std::snprintf(
                buffer, sizeof buffer,
                "HTTP/1.1 206 Partial Content\r\nContent-Type: %s\r\nContent-Range: bytes "
                "%lld-%lld/%lld\r\nContent-Length: %lld\r\n",
                type.c_str(), n(decision.first), n(decision.last), n(length),
                n(decision.bodyLength()));
            head = buffer;
            head += "Content-Disposition: attachment; filename=\"";
            // CR, LF and NUL become '_' so the name can neither end the header line nor add
            // headers.
            for (char c : fileName) head += (c == '\r' || c == '\n' || c == '\0') ? '_' : c;
            head += "\";\r\n";
            break;
    }
    // Both 200 forms and 206 share this tail. The DLNA headers follow the media kind of the
    // extension, and the blank line closes the head.
    head += "ETag: ";
    head += MEDIA_ETAG;
    head += "\r\nAccept-Ranges: bytes\r\ntransferMode.dlna.org: ";
    head += dlnaTransferMode(media.kind);
    head += "\r\ncontentFeatures.dlna.org: ";
    head += dlnaFeatures(media.kind);
    head += "\r\n\r\n";
    return head;
}

std::size_t fileNameOffset(std::string_view path) {
    // The last separator is found as the ANSI code page reads the path, not by a plain byte
    // search.
    return codepage::afterLastSeparator(path, codepage::CodePage::Ansi);
}

std::size_t utf8FileNameOffset(std::string_view path) {
    // A byte search is enough for UTF-8: no byte of a multi-byte character equals '/' or '\\'.
    const std::size_t last = path.find_last_of("/\\");
    return last == std::string_view::npos ? 0 : last + 1;
}

std::optional<std::string_view> requestHeader(std::string_view request, std::string_view name) {
    std::size_t lineStart = request.find('\n');
    while (lineStart != std::string_view::npos) {
        std::string_view line = request.substr(lineStart + 1);
        if (line.empty() || line[0] == '\n' || startsWithIgnoringCase(line, "\r\n")) break;
        // Each line is cut at its newline, so a value never runs into the next header; the first
        // match wins.
        line = line.substr(0, line.find('\n'));
        // The colon must follow the name directly, so "Accept-Language" does not match "Accept".
        if (startsWithIgnoringCase(line, name) && line.size() > name.size() &&
            line[name.size()] == ':') {
            return trimWhitespace(line.substr(name.size() + 1));
        }
        lineStart = request.find('\n', lineStart + 1);
    }
    return std::nullopt;
}

bool requestAsksCaptionInfo(std::string_view request) {
    const auto value = requestHeader(request, "getcaptionInfo.sec");
    return value && *value == "1";
}

std::string withCaptionInfo(std::string head, std::string_view url) {
    // The view includes the NUL (length 3). An empty URL, or one with CR, LF or NUL, leaves the
    // head unchanged.
    if (url.empty() || url.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return head;
    const std::size_t end = head.rfind("\r\n\r\n");
    if (end == std::string::npos) return head;
    // end+2 lies just after the last header's CRLF, so the new line becomes the last header and
    // the blank line still closes the head.
    head.insert(end + 2, "CaptionInfo.sec: " + std::string(url) + "\r\n");
    return head;
}

bool targetNamesSubtitle(std::string_view target) {
    // The query is dropped first, so "/t/a.SRT?x=1" names a subtitle.
    const std::string_view path = target.substr(0, target.find('?'));
    return path.size() >= 4 && equalsIgnoringCase(path.substr(path.size() - 4), ".srt");
}

bool requestAcceptsSubrip(std::string_view request) {
    const auto accept = requestHeader(request, "Accept");
    // A substring search without case: the type may sit anywhere among the Accept value's entries.
    return accept && findIgnoringCase(*accept, "application/x-subrip") != std::string_view::npos;
}

std::string buildSubtitleHead(const RangeDecision& decision, std::int64_t length, bool subrip) {
    using Kind = RangeDecision::Kind;
    if (decision.kind == Kind::Unsatisfiable) return RESPONSE_RANGE_NOT_SATISFIABLE;
    // WholeFromZero is answered 200, as in the media head.
    std::string head = decision.kind == Kind::Partial ? "HTTP/1.1 206 Partial Content\r\n"
                                                      : "HTTP/1.1 200 OK\r\n";
    head += subrip ? "Content-Type: application/x-subrip\r\n" : "Content-Type: text/srt\r\n";
    // Content-Range goes with Partial and WholeFromZero, not with Whole.
    if (decision.kind != Kind::Whole) {
        head += "Content-Range: bytes " + std::to_string(decision.first) + "-" +
                std::to_string(decision.last) + "/" + std::to_string(length) + "\r\n";
    }
    head += "Content-Length: " + std::to_string(decision.bodyLength()) + "\r\n";
    head += "Accept-Ranges: bytes\r\n\r\n";
    return head;
}

}  // namespace server
