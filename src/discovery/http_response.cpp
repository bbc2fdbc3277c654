#include "discovery/http_response.h"

#include "discovery/text_search.h"

namespace {

// Decimal or hexadecimal digits to a size, refusing overflow and an empty text.
std::optional<std::size_t> parseSize(std::string_view text, int base) {
    if (text.empty()) return std::nullopt;
    std::size_t value = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        if (value > (static_cast<std::size_t>(-1) - static_cast<std::size_t>(d)) /
                        static_cast<std::size_t>(base)) {
            return std::nullopt;
        }
        value = value * static_cast<std::size_t>(base) + static_cast<std::size_t>(d);
    }
    return value;
}

}  // namespace

std::optional<HttpResponseHead> readResponseHead(std::string_view bytes) {
    // Line breaks before the status line are left over from the previous answer on the
    // connection (a server's late last CR LF); they are no part of this one.
    const std::size_t start = bytes.find_first_not_of("\r\n");
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t end = bytes.find("\r\n\r\n", start);
    if (end == std::string_view::npos) return std::nullopt;
    HttpResponseHead head;
    head.headLength = end + 4;
    const std::string_view text = bytes.substr(start, end + 2 - start);

    std::size_t lineEnd = text.find("\r\n");
    const std::string_view statusLine = text.substr(0, lineEnd);
    bool http10 = false;
    if (statusLine.size() >= 12 && statusLine.substr(0, 5) == "HTTP/" && statusLine[8] == ' ') {
        http10 = statusLine.substr(5, 3) == "1.0";
        if (auto s = parseSize(statusLine.substr(9, 3), 10)) head.status = static_cast<int>(*s);
    }
    bool keepAlive = false;
    std::size_t pos = lineEnd + 2;
    while (pos < text.size()) {
        lineEnd = text.find("\r\n", pos);
        const std::string_view line = text.substr(pos, lineEnd - pos);
        pos = lineEnd + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = trimBlanks(line.substr(0, colon));
        const std::string_view value = trimBlanks(line.substr(colon + 1));
        if (equalsIgnoringCase(name, "Content-Length")) {
            head.contentLength = parseSize(value, 10);
        } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
            head.chunked = findIgnoringCase(value, "chunked") != std::string_view::npos;
        } else if (equalsIgnoringCase(name, "Connection")) {
            if (findIgnoringCase(value, "close") != std::string_view::npos) head.closes = true;
            if (findIgnoringCase(value, "keep-alive") != std::string_view::npos) keepAlive = true;
        }
    }
    if (http10 && !keepAlive) head.closes = true;
    // Chunks decide the length even when a Content-Length came along.
    if (head.chunked) head.contentLength.reset();
    return head;
}

BodyState responseBody(const HttpResponseHead& head, std::string_view bytes, std::string* body) {
    if (bytes.size() < head.headLength) return BodyState::Incomplete;
    const std::string_view rest = bytes.substr(head.headLength);
    if (head.chunked) {
        std::string joined;
        std::size_t pos = 0;
        for (;;) {
            const std::size_t lineEnd = rest.find("\r\n", pos);
            if (lineEnd == std::string_view::npos) return BodyState::Incomplete;
            std::string_view sizeText = rest.substr(pos, lineEnd - pos);
            sizeText = trimBlanks(sizeText.substr(0, sizeText.find(';')));
            const auto size = parseSize(sizeText, 16);
            if (!size) return BodyState::Malformed;
            pos = lineEnd + 2;
            if (*size == 0) {
                // The trailer lines, if any, and the blank line that ends the answer: until it
                // has come, the next answer on the connection would begin with it.
                for (;;) {
                    const std::size_t end = rest.find("\r\n", pos);
                    if (end == std::string_view::npos) return BodyState::Incomplete;
                    const bool blank = end == pos;
                    pos = end + 2;
                    if (blank) break;
                }
                break;
            }
            if (rest.size() - pos < *size) return BodyState::Incomplete;
            joined.append(rest.substr(pos, *size));
            pos += *size;
            if (rest.size() - pos < 2) return BodyState::Incomplete;
            if (rest.substr(pos, 2) != "\r\n") return BodyState::Malformed;
            pos += 2;
        }
        if (body) *body = std::move(joined);
        return BodyState::Complete;
    }
    if (head.contentLength) {
        if (rest.size() < *head.contentLength) return BodyState::Incomplete;
        if (body) *body = std::string(rest.substr(0, *head.contentLength));
        return BodyState::Complete;
    }
    // No length: 1xx, 204 and 304 have no body; anything else runs to the close.
    if ((head.status >= 100 && head.status < 200) || head.status == 204 || head.status == 304) {
        if (body) body->clear();
        return BodyState::Complete;
    }
    return BodyState::Incomplete;
}
