#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Just enough of an HTTP/1.x response to know where it ends and whether the connection
// stays open: renderers answer with a Content-Length, with chunks, or by closing.
struct HttpResponseHead {
    int status = 0;              // 0 when the status line is not HTTP/x.y NNN
    std::size_t headLength = 0;  // bytes up to and including the blank line
    std::optional<std::size_t> contentLength;
    bool chunked = false;
    bool closes = false;  // the server said it will close (Connection: close, or HTTP/1.0
                          // without keep-alive)
};

// The head, once the bytes hold its blank line; nothing before that.
std::optional<HttpResponseHead> readResponseHead(std::string_view bytes);

enum class BodyState { Incomplete, Complete, Malformed };

// Whether the body after the head is all there, and the body itself (chunks joined) when it
// is. A body without length or chunks ends with the connection; this says Incomplete for it
// and the caller takes what it has when the server closes.
BodyState responseBody(const HttpResponseHead& head, std::string_view bytes, std::string* body);
