/*
 * Builds the setMediaSource call sent to a receiver and reads the receiver's answer. The request
 * is a fixed HTTP head followed by one Thrift binary-protocol message. Its fields carry the
 * escaped URL, fixed JSON metadata, two flags and fixed JSON device information. readThriftAnswer
 * reads answers through a bounds-checked cursor that tells a cut-off message (Incomplete) from a
 * broken one (Malformed), so a reader can keep waiting on Incomplete. whisperlinkRefusal turns a
 * Thrift exception, or an HTTP status outside 2xx, into text for the user.
 */
#include "push/whisperlink.h"

#include <cstdint>

#include "common/text.h"

// Sent before every frame exactly as written; this HTTP/1.0 head carries no Content-Length.
const std::string_view WHISPERLINK_HEAD =
    "POST /whisperlink HTTP/1.0\r\n"
    "x-amzn-dev-uuid:470FCCE5894A9A4D50537D2DFB6EB06A\r\n"
    "x-amzn-dev-name:\r\n"
    "x-amzn-dev-type:0\r\n"
    "x-amzn-dev-version:0\r\n"
    "x-amzn-svc-uuid:amzn.thin.pl\r\n"
    "x-amzn-svc-version:0\r\n"
    "x-amzn-channel:inet\r\n"
    "x-amzn-connection-id:6391\r\n"
    "x-amzn-connection-version:0\r\n"
    "x-amzn-connection-metadata:{\"unsecurePort\":39261,\"securePort\":0}\r\n"
    "\r\n";

// Field 2 of every call: the same metadata whatever URL is pushed.
const std::string_view MEDIA_METADATA_JSON =
    "{\"title\":\"NivoraKorvanstelle\",\"description\":\"\",\"type\":\"video/mp4\",\"poster\":\"\","
    "\"noreplay\":true}";

// Field 5 of every call, sent unchanged.
const std::string_view DEVICE_INFO_JSON =
    "{\"Manufacturer\":\"Google\",\"DeviceModel\":\"Pixel\",\"OSVersion\":\"Android-11\","
    "\"PackageName\":\"Android-com.nivora\",\"FlingSDKVersion\":\"Android-1.4.0\"}";

namespace {

// Thrift binary-protocol type codes for the fields written here; skip in the reader uses the same
// numbering for the other types.
constexpr std::uint8_t TYPE_STOP = 0;
constexpr std::uint8_t TYPE_BOOL = 2;
constexpr std::uint8_t TYPE_STRING = 11;

// Thrift's binary protocol is big-endian: 0x80010001 goes out as the bytes 80 01 00 01.
void putU32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

// A field header is the type byte followed by the id in two big-endian bytes: a string field with
// id 5 starts 0B 00 05.
void putFieldHeader(std::string& out, std::uint8_t type, std::uint16_t id) {
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(id >> 8));
    out.push_back(static_cast<char>(id));
}

// A string is a four-byte length in bytes followed by the raw bytes, with no terminator.
void putStringField(std::string& out, std::uint16_t id, std::string_view value) {
    putFieldHeader(out, TYPE_STRING, id);
    putU32(out, static_cast<std::uint32_t>(value.size()));
    out.append(value);
}

}  // namespace

std::string escapeUrlForWhisperlink(std::string_view url) {
    // Only '&' is replaced: "a?x=1&y=2" becomes "a?x=1&amp;y=2", and every other character goes
    // into the frame unchanged.
    return replaceCharWithString(url, '&', "&amp;");
}

std::string buildWhisperlinkFrame(std::string_view url) {
    const std::string escaped = escapeUrlForWhisperlink(url);
    std::string frame;
    frame.reserve(WHISPERLINK_FRAME_START + escaped.size() + WHISPERLINK_FRAME_END);
    putU32(frame, 0x80010001u);  // version 1, CALL
    const std::string_view method = "setMediaSource";
    putU32(frame, static_cast<std::uint32_t>(method.size()));
    frame.append(method);
    putU32(frame, 1);  // sequence id
    // The argument fields follow in id order 1 to 5, and a stop byte ends the argument struct.
    putStringField(frame, 1, escaped);
    putStringField(frame, 2, MEDIA_METADATA_JSON);
    // Fields 3 and 4 are one-byte booleans, sent as 1 and then 0.
    putFieldHeader(frame, TYPE_BOOL, 3);
    frame.push_back(1);
    putFieldHeader(frame, TYPE_BOOL, 4);
    frame.push_back(0);
    putStringField(frame, 5, DEVICE_INFO_JSON);
    frame.push_back(static_cast<char>(TYPE_STOP));
    return frame;
}

namespace {

// A bounds-checked cursor over a Thrift answer. Running past the end marks it short, so the
// caller can tell a cut-off message from a broken one.
class ThriftCursor {
  public:
    // The cursor only views the bytes, so they must outlive it.
    explicit ThriftCursor(std::string_view bytes) : bytes_(bytes) {}

    bool shortOfBytes() const { return short_; }
    bool bad() const { return bad_; }
    bool ok() const { return !short_ && !bad_; }
    void markBad() { bad_ = true; }

    // After the first short or bad read, every later take fails without moving, so a chain of
    // reads needs only one ok() check at its end.
    bool take(std::size_t n, std::string_view& out) {
        if (!ok()) return false;
        // The check compares the remaining size with n rather than adding n to pos_, and pos_
        // never passes the size, so the arithmetic cannot wrap.
        if (bytes_.size() - pos_ < n) {
            short_ = true;
            return false;
        }
        out = bytes_.substr(pos_, n);
        pos_ += n;
        return true;
    }
    // Reads n bytes as a big-endian number; a short read gives 0.
    std::uint64_t readUnsigned(std::size_t n) {
        std::string_view b;
        if (!take(n, b)) return 0;
        std::uint64_t v = 0;
        for (char c : b) v = (v << 8) | static_cast<std::uint8_t>(c);
        return v;
    }
    // The low 32 bits are reinterpreted as signed, so FF FF FF FF reads as -1.
    std::int32_t readI32() { return static_cast<std::int32_t>(readUnsigned(4)); }
    std::string readString() {
        const std::int32_t n = readI32();
        if (!ok()) return {};
        // A negative length marks the message broken rather than short.
        if (n < 0) {
            bad_ = true;
            return {};
        }
        std::string_view b;
        if (!take(static_cast<std::size_t>(n), b)) return {};
        return std::string(b);
    }

    // Skips one value of the given type; strings met on the way are offered to firstString.
    void skip(std::uint8_t type, int depth, std::string* firstString) {
        // Nesting deeper than 32 levels marks the message bad, which bounds the recursion however
        // deeply the input nests.
        if (depth > 32) {
            bad_ = true;
            return;
        }
        switch (type) {
            case 2:  // bool
            case 3:  // byte
                readUnsigned(1);
                return;
            case 4:   // double
            case 10:  // i64
                readUnsigned(8);
                return;
            case 6:  // i16
                readUnsigned(2);
                return;
            case 8:  // i32
                readUnsigned(4);
                return;
            case 11: {  // string or binary
                std::string s = readString();
                // Only the first string met among a struct's fields, at any struct depth, is kept;
                // map, set and list contents are skipped with no string target.
                if (ok() && firstString && firstString->empty()) *firstString = s;
                return;
            }
            case 12:  // struct
                skipStruct(depth + 1, firstString);
                return;
            case 13: {  // map
                const auto keyType = static_cast<std::uint8_t>(readUnsigned(1));
                const auto valueType = static_cast<std::uint8_t>(readUnsigned(1));
                const std::int32_t n = readI32();
                // A negative count marks the message broken, and a huge count stops at the first
                // short read because the loop checks ok().
                if (ok() && n < 0) bad_ = true;
                for (std::int32_t i = 0; ok() && i < n; ++i) {
                    skip(keyType, depth + 1, nullptr);
                    skip(valueType, depth + 1, nullptr);
                }
                return;
            }
            case 14:    // set
            case 15: {  // list
                const auto elementType = static_cast<std::uint8_t>(readUnsigned(1));
                const std::int32_t n = readI32();
                if (ok() && n < 0) bad_ = true;
                for (std::int32_t i = 0; ok() && i < n; ++i) skip(elementType, depth + 1, nullptr);
                return;
            }
            default:
                bad_ = true;
        }
    }

    void skipStruct(int depth, std::string* firstString) {
        while (ok()) {
            // Each field starts with a type byte, then, unless that byte is stop, a two-byte id
            // that skipping does not need.
            const auto type = static_cast<std::uint8_t>(readUnsigned(1));
            if (!ok() || type == TYPE_STOP) return;
            readUnsigned(2);
            skip(type, depth, firstString);
        }
    }

  private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
    bool short_ = false;
    bool bad_ = false;
};

// Appending to a named string rather than adding to a literal keeps GCC 12's -Wrestrict quiet
// at -O3.
std::string labelled(const char* label, int value) {
    std::string out = label;
    out += std::to_string(value);
    return out;
}

// When both flags are set, short wins. For example, a map cut off after its header reads type 0
// and also marks itself bad, yet is reported Incomplete so the caller can wait for more bytes.
ThriftAnswer finish(const ThriftCursor& c, ThriftAnswer answer) {
    if (c.shortOfBytes()) return {ThriftAnswer::Kind::Incomplete, {}};
    if (c.bad()) return {ThriftAnswer::Kind::Malformed, {}};
    return answer;
}

}  // namespace

// A prefix of a valid message gives Incomplete, so this can be called again as the buffer grows:
// with only three bytes, the first readI32 already runs short.
ThriftAnswer readThriftAnswer(std::string_view bytes) {
    ThriftCursor c(bytes);
    const std::int32_t first = c.readI32();
    if (!c.ok()) return finish(c, {});
    std::uint8_t messageType = 0;
    if (first < 0) {
        // Strict form: version in the high half, message type in the low byte.
        if ((static_cast<std::uint32_t>(first) & 0xFFFF0000u) != 0x80010000u)
            return {ThriftAnswer::Kind::Malformed, {}};
        messageType = static_cast<std::uint8_t>(first & 0xFF);
        c.readString();  // method name
    } else {
        // Old form: the method name's length comes first, the type after the name.
        std::string_view name;
        // A larger first word is not taken as a name length. Text such as "HTTP" reads as
        // 0x48545450, so it is Malformed at once instead of waiting for that many bytes.
        if (first > 256) return {ThriftAnswer::Kind::Malformed, {}};
        c.take(static_cast<std::size_t>(first), name);
        messageType = static_cast<std::uint8_t>(c.readUnsigned(1));
    }
    c.readI32();  // sequence id
    if (!c.ok()) return finish(c, {});

    // Type 3 is an exception and type 2 a reply; any other type, such as call (1) or oneway (4),
    // is Malformed as an answer.
    if (messageType == 3) {
        // TApplicationException: field 1 the message, field 2 the kind of failure.
        std::string message;
        std::int32_t kind = -1;
        while (c.ok()) {
            const auto type = static_cast<std::uint8_t>(c.readUnsigned(1));
            if (!c.ok() || type == TYPE_STOP) break;
            const auto id = static_cast<std::uint16_t>(c.readUnsigned(2));
            if (id == 1 && type == TYPE_STRING)
                message = c.readString();
            else if (id == 2 && type == 8)
                kind = c.readI32();
            else
                c.skip(type, 0, nullptr);
        }
        // Without a message field, the kind number becomes the reason: kind 6 gives "Thrift
        // exception type 6", and a missing kind field gives -1.
        if (message.empty()) message = labelled("Thrift exception type ", kind);
        return finish(c, {ThriftAnswer::Kind::Refused, message});
    }
    if (messageType != 2) return {ThriftAnswer::Kind::Malformed, {}};

    // A reply: field 0 is the result; any other field is an exception the service declared.
    ThriftAnswer answer{ThriftAnswer::Kind::Accepted, {}};
    while (c.ok()) {
        const auto type = static_cast<std::uint8_t>(c.readUnsigned(1));
        if (!c.ok() || type == TYPE_STOP) break;
        // The id is read as signed, so an id above 32767 shows up negative in the label.
        const auto id = static_cast<std::int16_t>(c.readUnsigned(2));
        if (id == 0) {
            c.skip(type, 0, nullptr);
            continue;
        }
        // The first string inside the exception's struct serves as the reason; only the first
        // exception field sets the answer, and later ones are just skipped.
        std::string reason;
        c.skip(type, 0, &reason);
        if (answer.kind == ThriftAnswer::Kind::Accepted) {
            answer.kind = ThriftAnswer::Kind::Refused;
            answer.reason = reason.empty() ? labelled("exception field ", id) : reason;
        }
    }
    return finish(c, answer);
}

std::optional<std::string> whisperlinkRefusal(int httpStatus, std::string_view httpReason,
                                              std::string_view body) {
    // A Thrift refusal wins over the HTTP status. Otherwise status 0 (no HTTP head) or any 2xx
    // counts as success, even when the body is Incomplete or Malformed.
    const ThriftAnswer thrift = readThriftAnswer(body);
    if (thrift.kind == ThriftAnswer::Kind::Refused) return thrift.reason;
    if (httpStatus == 0 || (httpStatus >= 200 && httpStatus < 300)) return std::nullopt;
    std::string reason = labelled("HTTP ", httpStatus);
    if (!httpReason.empty()) {
        reason += ' ';
        reason += httpReason;
    }
    // A short plain-text body usually says why (a permission message, say).
    std::string_view text = body;
    // Trailing CR, LF and spaces are dropped first: status 403 "Forbidden" with body "Not
    // allowed\r\n" gives "HTTP 403 Forbidden: Not allowed".
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    // A body over 200 bytes, or one holding a control byte other than tab, CR or LF, is left out,
    // so binary Thrift bytes never reach the message.
    bool plain = !text.empty() && text.size() <= 200;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n')
            plain = false;
    }
    if (plain) {
        reason += ": ";
        reason += text;
    }
    return reason;
}
