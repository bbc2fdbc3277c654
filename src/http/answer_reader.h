#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Reads one HTTP answer off a stream of bytes: the head, then the body by Content-Length,
// by chunks, or up to the connection's end. Bytes that arrive after the answer are kept for
// the next one, so nothing of one answer is ever taken for the next.
class HttpAnswerReader {
  public:
    // For a body without length or chunks on a connection the peer leaves open: whether the
    // body read so far is already the whole answer. Without one, such a body ends with the
    // connection.
    using BodyEnds = bool (*)(std::string_view body);
    enum class State {
        NeedMore,   // feed more bytes (or call finish() when the peer closed)
        Complete,   // one whole answer has been read
        Malformed,  // the bytes are not an HTTP answer
    };

    // Heads longer than this are refused rather than buffered without end.
    static constexpr std::size_t kMaxHead = 16 * 1024;
    static constexpr std::size_t kMaxBody = 1024 * 1024;

    HttpAnswerReader() = default;
    explicit HttpAnswerReader(BodyEnds bodyEnds) : bodyEnds_(bodyEnds) {}

    // Takes more bytes from the connection.
    State feed(std::string_view bytes);
    // The peer closed its side: a body read to the connection's end is complete now, and a
    // body cut short by the close is taken as it is.
    State finish();

    State state() const { return state_; }
    // The status line and the headers have arrived.
    bool headComplete() const { return headDone_; }
    // Nothing of an answer arrived yet.
    bool empty() const { return buffer_.empty() && !headDone_; }

    int status() const { return status_; }
    const std::string& reason() const { return reason_; }
    const std::string& body() const { return body_; }
    // The answer said "Connection: close", or an HTTP/1.0 answer did not ask to stay open, or
    // its body ran to the connection's end: the connection cannot carry another request.
    bool connectionEnds() const { return connectionEnds_; }
    // finish() completed a body that its length or its chunks said was longer.
    bool cutShort() const { return cutShort_; }
    // A header's value (name compared without regard to case); empty if absent.
    std::optional<std::string> header(std::string_view name) const;

    // Bytes received beyond this answer.
    std::string takeLeftover();

  private:
    State parseHead();
    State parseBody();
    State fail() { return state_ = State::Malformed; }

    BodyEnds bodyEnds_ = nullptr;
    State state_ = State::NeedMore;
    std::string buffer_;  // bytes not consumed yet
    bool headDone_ = false;
    std::string head_;
    int status_ = 0;
    std::string reason_;
    enum class Framing { Length, Chunked, ToEnd, None } framing_ = Framing::None;
    std::size_t remaining_ = 0;
    enum class Chunk { Size, Data, DataEnd, Trailer } chunk_ = Chunk::Size;
    bool connectionEnds_ = false;
    bool cutShort_ = false;
    std::string body_;
};
