#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/media_type.h"

// The HTTP side of the media server as plain functions: reading a request, deciding what
// part of the file to send, and the response heads. No sockets or files here.
namespace server {

inline constexpr std::uint16_t MEDIA_SERVER_PORT = 11661;

// The same tag for every file. Renderers compare it between requests for one URL; since
// every push gets a URL of its own, a changing tag would buy nothing.
inline constexpr char MEDIA_ETAG[] = "2F3482B6BC5CA53E25D4799AAA0C4297";

inline constexpr char RESPONSE_BAD_REQUEST[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
inline constexpr char RESPONSE_NOT_FOUND[] = "HTTP/1.1 404 Not Found\r\n\r\n";
inline constexpr char RESPONSE_RANGE_NOT_SATISFIABLE[] =
    "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n";
// Sent instead of a transfer when the memory for it cannot be had.
inline constexpr char RESPONSE_UNAVAILABLE[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";

enum class RequestMethod { Get, Head };

// The three tokens of a request line, as views into the request text.
struct RequestLine {
    std::string_view method;
    std::string_view target;
    std::string_view version;
};

// Splits the first line: the method after any leading spaces, up to a space; the target up to
// the next space; the version up to CR, LF or the end. Empty when a token is missing.
std::optional<RequestLine> splitRequestLine(std::string_view request);

// GET or HEAD with version exactly HTTP/1.1 (case matters); anything else is a bad request.
std::optional<RequestMethod> checkRequestLine(std::string_view request);

// Whether the received bytes hold a whole request head (its blank line).
bool requestHeadComplete(std::string_view received);

// What a Range header asked for.
struct RangeRequest {
    enum class Form {
        None,        // no Range header
        Unparsable,  // a Range header whose value is not a byte range we read
        Span,        // bytes=S-E, or bytes=S- with end == -1
        Suffix,      // bytes=-N: the last suffixLength bytes
    };
    Form form = Form::None;
    std::int64_t start = -1;
    std::int64_t end = -1;  // -1: absent (to the end of the file)
    std::int64_t suffixLength = 0;
};

// Finds the Range header (a header line whose name is "Range", letter case ignored) and
// reads "bytes=S-E" from it the way "Range: bytes=%lld-%lld" scans: spaces before either
// number are skipped, a sign is allowed, an end that does not scan stays -1 (absent), and
// anything after the end is ignored (only the first of several ranges counts).
RangeRequest parseRangeHeader(std::string_view request);

// What to send for a request on a file of `length` bytes.
struct RangeDecision {
    enum class Kind {
        Whole,          // 200, no Content-Range: no usable Range header
        WholeFromZero,  // 200 with Content-Range 0-(L-1)/L: asked for bytes=0-
        Partial,        // 206 with Content-Range first-last/L
        Unsatisfiable,  // 416
    };
    Kind kind = Kind::Whole;
    std::int64_t first = 0;
    std::int64_t last = -1;
    // Body bytes that follow the head (0 for 416).
    std::int64_t bodyLength() const;
};

RangeDecision decideRange(const RangeRequest& range, std::int64_t length);

// The type of a local file by its name's extension (after its last dot, letter case ignored).
// The name is a file's, not a URL's: a '?' or '#' in it is part of the name ("Episode
// #3.mp4" is an MP4), and an extension that holds one is no type we know.
MediaType mediaTypeForFile(std::string_view fileName);

// The head of a 200 or 206 answer (a 416 decision gives RESPONSE_RANGE_NOT_SATISFIABLE).
// The file name goes into Content-Disposition as its raw bytes; CR, LF and NUL, which would
// end the header line, are written as '_'. After the HTTP lines come the DLNA ones strict
// renderers ask for (also of a HEAD, before they play): Accept-Ranges, the transfer mode and
// the content features of the file's kind, an unknown kind described as video.
std::string buildResponseHead(const RangeDecision& decision, std::int64_t length,
                              std::string_view fileName);

// The file-name part of a path in the ANSI code page: the text after the last backslash or
// slash that is a character of its own (in GBK the second byte of a character may be a
// backslash), or the whole path when it holds neither. Returned as an offset into the path.
std::size_t fileNameOffset(std::string_view path);
// The same for a UTF-8 path, where no byte of a character can be a separator.
std::size_t utf8FileNameOffset(std::string_view path);

// The value of the first header line of the request head named name (letter case ignored),
// blanks around it trimmed; nothing when the head has no such line.
std::optional<std::string_view> requestHeader(std::string_view request, std::string_view name);

// Whether the request asks for the subtitle's address ("getcaptionInfo.sec: 1"), as TVs
// that read subtitles from the video's answer do.
bool requestAsksCaptionInfo(std::string_view request);
// The head with "CaptionInfo.sec: URL" added before its blank line. A URL that holds CR, LF
// or NUL would break the head: the head is then returned as it was.
std::string withCaptionInfo(std::string head, std::string_view url);

// Whether a target that carries the token names the subtitle: its path (before any '?')
// ends in ".srt", letter case ignored.
bool targetNamesSubtitle(std::string_view target);
// Whether the request's Accept header names application/x-subrip: it then gets that type.
bool requestAcceptsSubrip(std::string_view request);
// The head of a 200 or 206 answer of the subtitle text: text/srt (application/x-subrip where
// subrip), the length and range, Accept-Ranges. A 416 decision gives
// RESPONSE_RANGE_NOT_SATISFIABLE.
std::string buildSubtitleHead(const RangeDecision& decision, std::int64_t length, bool subrip);

}  // namespace server
