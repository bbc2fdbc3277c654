/*
 * Bytes pass through feed into buffer_. parseHead takes the status line and headers off it once
 * and picks a framing from the status and the Content-Length, Transfer-Encoding and Connection
 * headers. parseBody then moves bytes into body_ by that framing until the answer is whole. finish
 * records the peer's close and settles a body read to the end or cut short. Once state_ leaves
 * NeedMore it stays there: bytes fed after Complete collect in buffer_ for takeLeftover, and
 * header searches the stored head each time it is called.
 */
#include "http/answer_reader.h"

#include <algorithm>

#include "common/strings.h"

namespace {

// Splits off one line ended by LF (a CR before it dropped); false when no whole line is there.
bool takeLine(std::string_view& rest, std::string_view& line) {
    // A bare LF ends a line too, so a peer that sends no CR is read the same way; e.g. rest
    // "A\r\nB" gives line "A" and leaves rest "B".
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) return false;
    line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    rest.remove_prefix(lf + 1);
    return true;
}

// Lengths and chunk sizes: at most 15 digits, so a size never nears an overflow.
bool parseSize(std::string_view s, int base, std::size_t& value) {
    // The length test comes before parsing: 15 decimal digits stay below 10^15, and 15 hex digits
    // stay below 2^60.
    if (s.size() > 15) return false;
    const auto v = parseUnsigned(s, base);
    if (!v) return false;
    value = static_cast<std::size_t>(*v);
    return true;
}

}  // namespace

HttpAnswerReader::State HttpAnswerReader::feed(std::string_view bytes) {
    // Malformed is final, and so is Complete except that it keeps collecting bytes.
    if (state_ != State::NeedMore) {
        // A complete answer keeps what follows it for the next one.
        if (state_ == State::Complete) buffer_.append(bytes);
        return state_;
    }
    buffer_.append(bytes);
    if (!headDone_) {
        // While the head is still incomplete, parseHead leaves headDone_ false and this returns
        // NeedMore; in the call that completes the head, body bytes already buffered are parsed
        // straight away.
        if (parseHead() != State::NeedMore || !headDone_) return state_;
    }
    return parseBody();
}

HttpAnswerReader::State HttpAnswerReader::finish() {
    // This is set even on an answer that is already complete, so connectionEnds() reports that the
    // peer closed.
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
    } else {
        // Only Length and Chunked framings can get here, because a None framing completes in the
        // same feed that ends the head.
        cutShort_ = true;
    }
    return state_ = State::Complete;
}

HttpAnswerReader::State HttpAnswerReader::parseHead() {
    for (;;) {
        // A stray line break after the previous body is no part of this answer.
        const std::size_t start = buffer_.find_first_not_of("\r\n");
        // If the buffer holds only line breaks, start is npos and the whole buffer is erased.
        buffer_.erase(0, start == std::string::npos ? buffer_.size() : start);
        // Reject what cannot become a status line at once, rather than after a time-out.
        const std::string_view prefix = "HTTP/";
        const std::size_t n = std::min(buffer_.size(), prefix.size());
        // The comparison covers only the bytes present, so "HT" waits for more while "X" fails at
        // once.
        if (std::string_view(buffer_).substr(0, n) != prefix.substr(0, n)) return fail();

        std::size_t end = buffer_.find("\r\n\r\n");
        std::size_t endLength = 4;
        const std::size_t bare = buffer_.find("\n\n");
        // The earlier of CRLF CRLF and LF LF ends the head; e.g. "...\n\n...\r\n\r\n" ends at the
        // LF pair, with endLength 2.
        if (bare != std::string::npos && (end == std::string::npos || bare < end)) {
            end = bare;
            endLength = 2;
        }
        if (end == std::string::npos) {
            if (buffer_.size() > kMaxHead) return fail();
            return state_;
        }
        if (end > kMaxHead) return fail();
        // head_ keeps its terminator; header() rereads it line by line later.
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
        // Three digits must follow, then a space or the end of the line: "200 OK" gives 200 and
        // reason "OK", while "2000" fails.
        if (afterVersion.size() < 3) return fail();
        std::size_t code = 0;
        if (!parseSize(afterVersion.substr(0, 3), 10, code)) return fail();
        if (afterVersion.size() > 3 && afterVersion[3] != ' ') return fail();
        status_ = static_cast<int>(code);
        reason_ = std::string(trimWhitespace(afterVersion.substr(3)));

        if (status_ >= 100 && status_ < 200) {
            // An interim answer (100 Continue): the real one follows.
            head_.clear();
            // The interim head is dropped, and the loop looks for the next head in what remains of
            // the buffer; that head may not be complete yet.
            continue;
        }

        const bool http10 = version == "HTTP/1.0";
        // HTTP/1.0 closes by default and later versions stay open, until the Connection header
        // says otherwise.
        connectionEnds_ = http10;
        bool chunked = false;
        std::optional<std::size_t> length;
        while (takeLine(rest, line)) {
            if (line.empty()) break;
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string_view name = trimWhitespace(line.substr(0, colon));
            const std::string_view value = trimWhitespace(line.substr(colon + 1));
            if (equalsIgnoringCase(name, "Content-Length")) {
                std::size_t v = 0;
                if (!parseSize(value, 10, v)) return fail();
                // A repeated Content-Length with the same value is accepted; a different value
                // makes the answer malformed.
                if (length && *length != v) return fail();
                length = v;
            } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
                // When Transfer-Encoding appears more than once, the last one decides.
                chunked = listHasToken(value, "chunked");
            } else if (equalsIgnoringCase(name, "Connection")) {
                if (listHasToken(value, "close")) connectionEnds_ = true;
                // keep-alive reopens only a 1.0 connection, and it wins over "close" because it is
                // tested second.
                if (http10 && listHasToken(value, "keep-alive"))
                    connectionEnds_ = false;
            }
        }
        headDone_ = true;
        // 204 and 304 have no body whatever the headers say, and chunking takes precedence over
        // Content-Length.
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
            // With no length, the end of the body is the close, so the connection cannot be
            // reused.
            connectionEnds_ = true;
        }
        // state_ is still NeedMore here, so feed goes on to parseBody with the bytes already
        // buffered.
        return state_;
    }
}

HttpAnswerReader::State HttpAnswerReader::parseBody() {
    switch (framing_) {
        case Framing::None:
            return state_ = State::Complete;
        case Framing::Length: {
            // At most remaining_ bytes are taken; anything beyond stays in buffer_ as the start of
            // the next answer.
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
            // A peer that gives no length but leaves the connection open would otherwise be
            // waited for until the time-out: the caller may know the body's shape.
            if (bodyEnds_ && bodyEnds_(body_)) state_ = State::Complete;
            return state_;
        case Framing::Chunked:
            break;
    }
    // Each step consumes from buffer_ and moves chunk_ on; the loop returns only when it needs
    // more bytes or the answer ends.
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
                // Chunk extensions after ';' are ignored, and with no ';' the whole line is the
                // size; e.g. "1a;x=y" gives 26.
                if (!parseSize(trimWhitespace(line.substr(0, semicolon)), 16, size)) return fail();
                // This erases what takeLine consumed, which is the buffer's size minus what rest
                // still holds.
                buffer_.erase(0, buffer_.size() - rest.size());
                if (size == 0) {
                    chunk_ = Chunk::Trailer;
                } else {
                    // The first test keeps the sum in the second from overflowing.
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
                // Trailer headers are skipped; the empty line after them ends the answer.
                if (line.empty()) return state_ = State::Complete;
                break;
        }
    }
}

std::optional<std::string> HttpAnswerReader::header(std::string_view name) const {
    std::string_view rest = head_;
    std::string_view line;
    takeLine(rest, line);  // status line
    // The first matching header wins, and lines without a colon are skipped; before the head
    // arrives head_ is empty, and the result is nullopt.
    while (takeLine(rest, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (equalsIgnoringCase(trimWhitespace(line.substr(0, colon)), name))
            return std::string(trimWhitespace(line.substr(colon + 1)));
    }
    return std::nullopt;
}

std::string HttpAnswerReader::takeLeftover() {
    // Before Complete the buffer still belongs to the current answer, so nothing is handed out.
    if (state_ != State::Complete) return {};
    std::string out;
    out.swap(buffer_);
    return out;
}
