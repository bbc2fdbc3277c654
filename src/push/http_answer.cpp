#include "push/http_answer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool containsTokenIgnoringCase(std::string_view list, std::string_view token) {
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        std::string_view item = list.substr(start, end - start);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (equalsIgnoringCase(item, token)) return true;
        start = end + 1;
    }
    return false;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Splits off one line ended by LF (a CR before it dropped); false when no whole line is there.
bool takeLine(std::string_view& rest, std::string_view& line) {
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) return false;
    line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    rest.remove_prefix(lf + 1);
    return true;
}

bool parseDecimal(std::string_view s, std::size_t& value) {
    if (s.empty() || s.size() > 15) return false;
    value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
}

bool parseHex(std::string_view s, std::size_t& value) {
    if (s.empty() || s.size() > 15) return false;
    value = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        value = value * 16 + static_cast<std::size_t>(d);
    }
    return true;
}

}  // namespace

HttpAnswerReader::State HttpAnswerReader::feed(std::string_view bytes) {
    if (state_ != State::NeedMore) {
        // A complete answer keeps what follows it for the next one.
        if (state_ == State::Complete) buffer_.append(bytes);
        return state_;
    }
    buffer_.append(bytes);
    if (!headDone_) {
        if (parseHead() != State::NeedMore || !headDone_) return state_;
    }
    return parseBody();
}

HttpAnswerReader::State HttpAnswerReader::finish() {
    connectionEnds_ = true;
    if (state_ != State::NeedMore) return state_;
    if (!headDone_) {
        // Nothing at all is not an answer, but not a malformed one either: the caller tells
        // a silent close by empty().
        return buffer_.empty() ? state_ : fail();
    }
    // A body read to the end is whole now; one cut short by the close is taken as it came.
    if (framing_ == Framing::ToEnd) {
        body_.append(buffer_);
        buffer_.clear();
    }
    return state_ = State::Complete;
}

HttpAnswerReader::State HttpAnswerReader::parseHead() {
    for (;;) {
        // A stray line break after the previous body is no part of this answer.
        const std::size_t start = buffer_.find_first_not_of("\r\n");
        buffer_.erase(0, start == std::string::npos ? buffer_.size() : start);
        // Reject what cannot become a status line at once, rather than after a time-out.
        const std::string_view prefix = "HTTP/";
        const std::size_t n = std::min(buffer_.size(), prefix.size());
        if (std::string_view(buffer_).substr(0, n) != prefix.substr(0, n)) return fail();

        std::size_t end = buffer_.find("\r\n\r\n");
        std::size_t endLength = 4;
        const std::size_t bare = buffer_.find("\n\n");
        if (bare != std::string::npos && (end == std::string::npos || bare < end)) {
            end = bare;
            endLength = 2;
        }
        if (end == std::string::npos) {
            if (buffer_.size() > kMaxHead) return fail();
            return state_;
        }
        if (end > kMaxHead) return fail();
        head_ = buffer_.substr(0, end + endLength);
        buffer_.erase(0, end + endLength);

        std::string_view rest = head_;
        std::string_view line;
        takeLine(rest, line);
        // "HTTP/x.y SSS reason"
        const std::size_t sp = line.find(' ');
        if (sp == std::string_view::npos) return fail();
        const std::string_view version = line.substr(0, sp);
        std::string_view afterVersion = line.substr(sp + 1);
        while (!afterVersion.empty() && afterVersion.front() == ' ') afterVersion.remove_prefix(1);
        if (afterVersion.size() < 3) return fail();
        std::size_t code = 0;
        if (!parseDecimal(afterVersion.substr(0, 3), code)) return fail();
        if (afterVersion.size() > 3 && afterVersion[3] != ' ') return fail();
        status_ = static_cast<int>(code);
        reason_ = std::string(trim(afterVersion.substr(3)));

        if (status_ >= 100 && status_ < 200) {
            // An interim answer (100 Continue): the real one follows.
            head_.clear();
            continue;
        }

        const bool http10 = version == "HTTP/1.0";
        connectionEnds_ = http10;
        bool chunked = false;
        std::optional<std::size_t> length;
        while (takeLine(rest, line)) {
            if (line.empty()) break;
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string_view name = trim(line.substr(0, colon));
            const std::string_view value = trim(line.substr(colon + 1));
            if (equalsIgnoringCase(name, "Content-Length")) {
                std::size_t v = 0;
                if (!parseDecimal(value, v)) return fail();
                if (length && *length != v) return fail();
                length = v;
            } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
                chunked = containsTokenIgnoringCase(value, "chunked");
            } else if (equalsIgnoringCase(name, "Connection")) {
                if (containsTokenIgnoringCase(value, "close")) connectionEnds_ = true;
                if (http10 && containsTokenIgnoringCase(value, "keep-alive"))
                    connectionEnds_ = false;
            }
        }
        headDone_ = true;
        if (status_ == 204 || status_ == 304) {
            framing_ = Framing::None;
        } else if (chunked) {
            framing_ = Framing::Chunked;
        } else if (length) {
            if (*length > kMaxBody) return fail();
            framing_ = Framing::Length;
            remaining_ = *length;
        } else {
            framing_ = Framing::ToEnd;
            connectionEnds_ = true;
        }
        return state_;
    }
}

namespace {

// Whether text ends with the close tag of a SOAP envelope ("</s:Envelope>", any prefix or
// none), blanks and line breaks after it allowed.
bool endsSoapEnvelope(std::string_view text) {
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    if (last == std::string_view::npos || text[last] != '>') return false;
    const std::size_t open = text.rfind("</", last);
    if (open == std::string_view::npos) return false;
    const std::string_view name = trim(text.substr(open + 2, last - open - 2));
    constexpr std::string_view kEnvelope = "Envelope";
    if (name.size() < kEnvelope.size() || name.substr(name.size() - kEnvelope.size()) != kEnvelope)
        return false;
    return name.size() == kEnvelope.size() || name[name.size() - kEnvelope.size() - 1] == ':';
}

}  // namespace

HttpAnswerReader::State HttpAnswerReader::parseBody() {
    switch (framing_) {
        case Framing::None:
            return state_ = State::Complete;
        case Framing::Length: {
            const std::size_t n = std::min(remaining_, buffer_.size());
            body_.append(buffer_, 0, n);
            buffer_.erase(0, n);
            remaining_ -= n;
            if (remaining_ == 0) state_ = State::Complete;
            return state_;
        }
        case Framing::ToEnd:
            body_.append(buffer_);
            buffer_.clear();
            if (body_.size() > kMaxBody) return fail();
            // A renderer that gives no length but leaves the connection open would otherwise
            // be waited for until the time-out: a whole SOAP envelope is a whole answer.
            if (endsSoapEnvelope(body_)) state_ = State::Complete;
            return state_;
        case Framing::Chunked:
            break;
    }
    for (;;) {
        std::string_view rest = buffer_;
        std::string_view line;
        switch (chunk_) {
            case Chunk::Size: {
                if (!takeLine(rest, line)) {
                    if (buffer_.size() > kMaxHead) return fail();
                    return state_;
                }
                const std::size_t semicolon = line.find(';');
                std::size_t size = 0;
                if (!parseHex(trim(line.substr(0, semicolon)), size)) return fail();
                buffer_.erase(0, buffer_.size() - rest.size());
                if (size == 0) {
                    chunk_ = Chunk::Trailer;
                } else {
                    if (size > kMaxBody || body_.size() + size > kMaxBody) return fail();
                    remaining_ = size;
                    chunk_ = Chunk::Data;
                }
                break;
            }
            case Chunk::Data: {
                const std::size_t n = std::min(remaining_, buffer_.size());
                body_.append(buffer_, 0, n);
                buffer_.erase(0, n);
                remaining_ -= n;
                if (remaining_ > 0) return state_;
                chunk_ = Chunk::DataEnd;
                break;
            }
            case Chunk::DataEnd:
                if (!takeLine(rest, line)) {
                    // Only a line break may follow a chunk's data.
                    if (buffer_.size() >= 2) return fail();
                    return state_;
                }
                if (!line.empty()) return fail();
                buffer_.erase(0, buffer_.size() - rest.size());
                chunk_ = Chunk::Size;
                break;
            case Chunk::Trailer:
                if (!takeLine(rest, line)) {
                    if (buffer_.size() > kMaxHead) return fail();
                    return state_;
                }
                buffer_.erase(0, buffer_.size() - rest.size());
                if (line.empty()) return state_ = State::Complete;
                break;
        }
    }
}

std::optional<std::string> HttpAnswerReader::header(std::string_view name) const {
    std::string_view rest = head_;
    std::string_view line;
    takeLine(rest, line);  // status line
    while (takeLine(rest, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (equalsIgnoringCase(trim(line.substr(0, colon)), name))
            return std::string(trim(line.substr(colon + 1)));
    }
    return std::nullopt;
}

std::string HttpAnswerReader::takeLeftover() {
    if (state_ != State::Complete) return {};
    std::string out;
    out.swap(buffer_);
    return out;
}

namespace {

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
           c == ':';
}

}  // namespace

std::string unescapeXml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out.push_back(text[i++]);
            continue;
        }
        const std::size_t semi = text.find(';', i);
        if (semi == std::string_view::npos || semi - i > 12) {
            out.push_back(text[i++]);
            continue;
        }
        const std::string_view entity = text.substr(i + 1, semi - i - 1);
        std::optional<std::uint32_t> cp;
        if (entity == "amp")
            cp = '&';
        else if (entity == "lt")
            cp = '<';
        else if (entity == "gt")
            cp = '>';
        else if (entity == "quot")
            cp = '"';
        else if (entity == "apos")
            cp = '\'';
        else if (entity.size() > 1 && entity[0] == '#') {
            std::size_t v = 0;
            const bool ok = (entity[1] == 'x' || entity[1] == 'X')
                                ? parseHex(entity.substr(2), v)
                                : parseDecimal(entity.substr(1), v);
            if (ok && v > 0 && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF))
                cp = static_cast<std::uint32_t>(v);
        }
        if (!cp) {
            out.push_back(text[i++]);
            continue;
        }
        appendUtf8(out, *cp);
        i = semi + 1;
    }
    return out;
}

std::optional<std::string> findElementText(std::string_view xml, std::string_view localName) {
    std::size_t pos = 0;
    while ((pos = xml.find('<', pos)) != std::string_view::npos) {
        std::size_t nameStart = pos + 1;
        std::size_t nameEnd = nameStart;
        while (nameEnd < xml.size() && isNameChar(xml[nameEnd])) ++nameEnd;
        std::string_view qname = xml.substr(nameStart, nameEnd - nameStart);
        const std::size_t colon = qname.rfind(':');
        const std::string_view local =
            colon == std::string_view::npos ? qname : qname.substr(colon + 1);
        pos = nameEnd;
        if (local != localName || nameEnd >= xml.size()) continue;
        const char after = xml[nameEnd];
        if (after != '>' && after != ' ' && after != '\t' && after != '\r' && after != '\n' &&
            after != '/')
            continue;
        const std::size_t close = xml.find('>', nameEnd);
        if (close == std::string_view::npos) return std::nullopt;
        if (xml[close - 1] == '/') return std::string();  // <name/>
        const std::string endTag = "</" + std::string(qname);
        const std::size_t end = xml.find(endTag, close + 1);
        if (end == std::string_view::npos) return std::nullopt;
        return unescapeXml(trim(xml.substr(close + 1, end - close - 1)));
    }
    return std::nullopt;
}

std::optional<UpnpFault> readUpnpFault(std::string_view body) {
    auto code = findElementText(body, "errorCode");
    auto description = findElementText(body, "errorDescription");
    auto faultString = findElementText(body, "faultstring");
    const bool hasFault = findElementText(body, "Fault").has_value();
    if (!code && !description && !hasFault) return std::nullopt;
    UpnpFault f;
    if (code) f.errorCode = *code;
    if (description) f.errorDescription = *description;
    if (faultString) f.faultString = *faultString;
    return f;
}
