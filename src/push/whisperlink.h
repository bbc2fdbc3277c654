#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The Whisperlink setMediaSource call: a fixed HTTP/1.0 head, then one Thrift binary-protocol
// message. Receivers compare these bytes closely, so only the URL and its length ever change.

extern const std::string_view WHISPERLINK_HEAD;
extern const std::string_view MEDIA_METADATA_JSON;
extern const std::string_view DEVICE_INFO_JSON;

// The fixed bytes before the URL's length field, and after the URL.
inline constexpr std::size_t WHISPERLINK_FRAME_START = 33;
inline constexpr std::size_t WHISPERLINK_FRAME_END = 258;

// The escaped URL as it travels in field 1: every & written as "&amp;", nothing else changed.
std::string escapeUrlForWhisperlink(std::string_view url);

// The Thrift message for url (as passed, not yet escaped): 291 + E bytes, E the length of the
// escaped URL.
std::string buildWhisperlinkFrame(std::string_view url);

// What a receiver's Thrift answer says.
struct ThriftAnswer {
    enum class Kind {
        Accepted,    // a reply without an exception
        Refused,     // an exception (application or declared); reason tells why
        Incomplete,  // the message is cut short: more bytes may complete it
        Malformed,   // not a Thrift answer
    };
    Kind kind = Kind::Malformed;
    std::string reason;
};

// Reads one Thrift binary-protocol answer (reply or exception, strict or old form).
ThriftAnswer readThriftAnswer(std::string_view bytes);

// The reason to tell the user when the receiver's answer refuses the call; none when it
// accepts it or says nothing that can be read. httpStatus is 0 when no HTTP head came.
std::optional<std::string> whisperlinkRefusal(int httpStatus, std::string_view httpReason,
                                              std::string_view body);
