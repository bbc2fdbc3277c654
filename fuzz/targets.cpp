/*
 * Wraps each input parser of the program as a fuzz target that takes raw bytes, runs every reader
 * that accepts them and checks stated properties of the results with PROMISE, which prints the
 * failed condition and its line and then aborts. Helpers in the anonymous namespace view the bytes
 * as text, test prefixes, suffixes and characters, and rebuild a friendlyName by separate rules so
 * the extraction is compared against a second reading. Several targets feed an HTTP reader in
 * pieces sized from the first input byte and compare the result with a one-piece reading. Several
 * write a parsed result back and read it again, requiring the same value. targets() returns the
 * name-to-function table.
 */
#include "fuzz/targets.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "channels/playlist.h"
#include "common/ipv4.h"
#include "common/strings.h"
#include "common/utf.h"
#include "discovery/address_probe.h"
#include "discovery/description.h"
#include "discovery/mdns.h"
#include "discovery/ssdp.h"
#include "discovery/ssdp_notify.h"
#include "http/answer_reader.h"
#include "platform/socket.h"
#include "push/control_soap.h"
#include "push/push.h"
#include "push/whisperlink.h"
#include "relay/hls_playlist.h"
#include "relay/segment_schedule.h"
#include "relay/uri.h"
#include "server/media_http.h"
#include "server/subtitle_text.h"
#include "settings/settings_file.h"

namespace fuzz {
namespace {

// Prints the failed condition with the line of its PROMISE, then aborts so the run stops on the
// first broken property; abort need not flush stdio streams, so stderr is flushed first.
[[noreturn]] void broken(const char* what, int line) {
    std::fprintf(stderr, "fuzz target promise broken (targets.cpp:%d): %s\n", line, what);
    std::fflush(stderr);
    std::abort();
}

// The do-while(0) wrapper makes PROMISE one statement, so it works as the sole body of an unbraced
// if or for, as used throughout; #cond prints the condition's source text and __LINE__ is the line
// where PROMISE is written.
#define PROMISE(cond)                         \
    do {                                      \
        if (!(cond)) broken(#cond, __LINE__); \
    } while (0)

// A view over the fuzzer's bytes with no copy; it is not NUL-terminated, may hold NUL bytes and
// must not outlive data.
std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Size is checked before substr so the comparison never reads past the view; an empty prefix
// matches every string.
bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Same guard as startsWith; the suffix is compared against the last suffix.size() bytes.
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// True when any one byte of chars occurs in s; callers build chars with an explicit length when it
// must include NUL.
bool holdsAny(std::string_view s, std::string_view chars) {
    return s.find_first_of(chars) != std::string_view::npos;
}

// A request or response head: one blank line, at its end, so that no header value can
// start a header or a body of its own.
bool wellFormedHead(std::string_view head) {
    // find returns the first blank line, so equality with size - 4 means the only CRLF CRLF is the
    // closing one: "A\r\n\r\nB\r\n\r\n" fails because the first is found at 1, not 6.
    return endsWith(head, "\r\n\r\n") && head.find("\r\n\r\n") == head.size() - 4 &&
           head.find('\0') == std::string_view::npos;
}

// XML text decoded by rules written apart from the reader's: the five predefined entities and
// decimal or hexadecimal character references (a scalar value, not a surrogate) of at most
// twelve bytes from '&' to ';'; anything else stays as it stands.
std::string decodeXmlText(std::string_view raw) {
    // Values are widened through unsigned char so each named entity gives a non-negative code.
    static const std::pair<std::string_view, char> named[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    std::size_t i = 0;
    while (i < raw.size()) {
        // Only an '&' opens a candidate, and its ';' is searched from i, so text without one is
        // copied byte by byte.
        const std::size_t semi = raw[i] == '&' ? raw.find(';', i) : std::string_view::npos;
        // With semi - i at most 12, the entity between '&' and ';' is at most 11 bytes, so a
        // decimal reference has at most ten digits, which the stoll below relies on.
        if (semi == std::string_view::npos || semi - i > 12) {
            out += raw[i++];
            continue;
        }
        // The text between '&' and ';', e.g. "#x41" for "&#x41;".
        const std::string_view entity = raw.substr(i + 1, semi - i - 1);
        // -1 marks no decoding; a named entity or a valid reference sets a code of 0 or more.
        long code = -1;
        for (const auto& [name, c] : named)
            if (entity == name) code = static_cast<unsigned char>(c);
        // A reference needs '#' and at least one more byte; "&#;" stays as it stands.
        if (code < 0 && entity.size() > 1 && entity[0] == '#') {
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            // Skips the 'x' for hex, so "#x41" gives digits "41"; "#x" alone gives an empty
            // string, which allDigits rejects.
            const std::string digits(entity.substr(hex ? 2 : 1));
            const bool allDigits =
                !digits.empty() && std::all_of(digits.begin(), digits.end(), [&](char d) {
                    return hex ? std::isxdigit(static_cast<unsigned char>(d)) != 0
                               : (d >= '0' && d <= '9');
                });
            // At most ten digits: no overflow of a long long.
            const long long v = allDigits ? std::stoll(digits, nullptr, hex ? 16 : 10) : -1;
            // Zero, values past 0x10FFFF and the surrogate range 0xD800 to 0xDFFF are refused,
            // leaving code at -1.
            if (v > 0 && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) code = static_cast<long>(v);
        }
        // A rejected reference copies only the '&' and goes on from the next byte, so the rest of
        // the entity is copied literally by later passes.
        if (code < 0) {
            out += raw[i++];
            continue;
        }
        // Encodes the code point as UTF-8 by length class: for &#233; cp is 233, below 0x800,
        // giving 0xC0|3 = 0xC3, then 0x80|41 = 0xA9.
        const auto cp = static_cast<unsigned long>(code);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        // Resumes after the ';' so the decoded entity is not scanned again.
        i = semi + 1;
    }
    return out;
}

// The name a device's raw friendlyName text must give: decoded, every control byte a blank,
// cut to the bound where a character starts.
std::string expectedName(std::string_view raw) {
    // Decoding comes before blanking, so a reference such as &#10; also ends up as a space.
    std::string name = decodeXmlText(raw);
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
    // The cut starts at the byte limit and steps back over UTF-8 continuation bytes (10xxxxxx): if
    // the limit falls on the second byte of a two-byte character, cut moves back one and the whole
    // character is dropped rather than split.
    std::size_t cut = std::min(name.size(), MAX_FRIENDLY_NAME_BYTES);
    while (cut < name.size() && cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    name.resize(cut);
    return name;
}

}  // namespace

// Only a datagram that yields a location is checked; host-and-port and path are bounded and kept
// free of line ends and NUL because both go into a request head.
void ssdpDatagram(const std::uint8_t* data, std::size_t size) {
    const auto text = reinterpret_cast<const char*>(data);
    const auto location = readSsdpDatagram(text, size);
    if (!location) return;
    PROMISE(!location->hostPort.empty());
    PROMISE(location->hostPort.size() < HOST_PORT_CAPACITY);
    PROMISE(location->hostPort.find('/') == std::string::npos);
    PROMISE(startsWith(location->descriptionPath, "/"));
    // The path comes out of the datagram, so it must be shorter than the whole input.
    PROMISE(location->descriptionPath.size() < size);
    // The path goes into the description request line: no line end or NUL may come with it.
    PROMISE(!holdsAny(location->descriptionPath, std::string_view("\r\n\0", 3)));
    PROMISE(!holdsAny(location->hostPort, std::string_view("\r\n\0", 3)));
    // The built request must have exactly one blank line, at its end.
    PROMISE(wellFormedHead(descriptionRequest(location->descriptionPath, location->hostPort)));

    // A fresh memory must report the host-and-port as new the first time and as seen the second,
    // and its stored text must stay under its capacity.
    LastSeen lastSeen;
    PROMISE(!lastSeen.seenOrRemember(location->hostPort));
    PROMISE(lastSeen.seenOrRemember(location->hostPort));
    PROMISE(lastSeen.text().size() < LAST_SEEN_CAPACITY);

    // Splitting must not give a negative port or an address longer than the text it came from.
    const HostAndPort split = splitHostPort(location->hostPort);
    PROMISE(split.port >= 0);
    PROMISE(split.address.size() <= location->hostPort.size());
}

void descriptionFields(const std::uint8_t* data, std::size_t size) {
    const std::string_view document = asText(data, size);
    // Every input is read as if fetched from this fixed host-and-port and path.
    const UrlTarget location{"192.168.1.20:49152", "/dev/description.xml"};
    const DescriptionFields f = extractDescriptionFields(document, location);
    // A target goes into a request line and a Host header: it must hold nothing that ends the
    // line or the target.
    const auto targetOk = [&](const std::optional<UrlTarget>& t) {
        // An absent target passes; a present one must start with '/', stay within the byte limits
        // and hold no space, control byte or DEL.
        if (!t) return;
        PROMISE(startsWith(t->path, "/"));
        PROMISE(t->path.size() < MAX_URL_PATH_BYTES);
        PROMISE(!t->hostPort.empty() && t->hostPort.size() <= MAX_URL_HOST_PORT_BYTES);
        for (const char c : t->path + t->hostPort)
            PROMISE(static_cast<unsigned char>(c) > 0x20 && c != 0x7F);
    };
    targetOk(f.control);
    targetOk(f.renderingControl);
    targetOk(f.icon);
    targetOk(f.connectionManager);
    // The name is the decoded text of the first friendlyName element, one line, bounded.
    const std::size_t open = document.find("<friendlyName>");
    const std::size_t close = document.find("</friendlyName>");
    const bool named = open != std::string_view::npos && close != std::string_view::npos &&
                       close >= open + 14;
    PROMISE(f.hasName == named);
    if (named) {
        // The extracted name must equal expectedName applied to the bytes between the first
        // opening tag and the first closing tag.
        PROMISE(f.friendlyName == expectedName(document.substr(open + 14, close - open - 14)));
        PROMISE(f.friendlyName.size() <= MAX_FRIENDLY_NAME_BYTES);
        // No byte below 0x20 and no DEL may remain; bytes at or above 0x80 are allowed, so UTF-8
        // names pass.
        for (const char c : f.friendlyName)
            PROMISE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    } else {
        PROMISE(f.friendlyName.empty());
    }
    // The device's own host-and-port text, as a LOCATION could give it.
    const HostAndPort split = splitHostPort(document.substr(0, HOST_PORT_CAPACITY - 1));
    PROMISE(split.port >= 0);
}

// Feeds bytes to the reader in pieces, the way receives deliver an answer (after a whole
// answer, what comes is kept for the next one); then the peer closes.
void readInPieces(HttpAnswerReader& reader, std::string_view bytes, std::size_t piece) {
    // piece must be above zero when bytes are non-empty, or the loop never advances; empty bytes
    // skip the loop entirely.
    std::size_t fed = 0;
    while (fed < bytes.size()) {
        const std::size_t n = std::min(piece, bytes.size() - fed);
        reader.feed(bytes.substr(fed, n));
        fed += n;
    }
    // finish runs only when the reader still wants more after every byte, as a peer closing the
    // connection would end it; a reader in any other state is left alone.
    if (reader.state() == HttpAnswerReader::State::NeedMore) reader.finish();
}

void httpAnswer(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = asText(data, size);
    // The verdict on an answer in pieces must be the one the whole answer gives.
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 61;
    HttpAnswerReader reader;
    readInPieces(reader, bytes, piece);
    PROMISE(reader.body().size() <= HttpAnswerReader::kMaxBody);
    PROMISE(reader.body().size() <= size);
    // Only a complete answer is compared with a one-piece reading; other outcomes are checked only
    // for body bounds.
    if (reader.state() != HttpAnswerReader::State::Complete) return;
    PROMISE(reader.headComplete());
    PROMISE(reader.status() >= 0 && reader.status() <= 999);
    HttpAnswerReader whole;
    // Passing size as the piece feeds the whole input in one call.
    readInPieces(whole, bytes, size);
    PROMISE(whole.state() == HttpAnswerReader::State::Complete);
    PROMISE(whole.status() == reader.status());
    PROMISE(whole.body() == reader.body());
    PROMISE(whole.cutShort() == reader.cutShort());
    // The leftovers from the pieced and the whole reading must match, and together with the body
    // they can't exceed the input.
    const std::string leftover = reader.takeLeftover();
    PROMISE(leftover.size() + reader.body().size() <= size);
    PROMISE(leftover == whole.takeLeftover());
    // What follows the first answer is read as the next one.
    HttpAnswerReader next;
    // The leftover goes to a new reader only to exercise it; its outcome is not checked.
    readInPieces(next, leftover, piece);
}

void mdnsReply(const std::uint8_t* data, std::size_t size) {
    const auto found = readMdnsReply(data, size);
    if (!found) return;
    // A reply of 50 bytes or fewer must never yield a device.
    PROMISE(size > 50);
    std::uint32_t address = 0;
    // The address must parse as IPv4, and the display text must begin with it and a colon.
    PROMISE(parseIpv4(found->address, &address));
    PROMISE(startsWith(found->displayText, found->address + ":"));
    PROMISE(found->port >= 0 && found->port <= 65535);
    if (found->port != 0) {
        PROMISE(found->displayText == found->address + ":" + std::to_string(found->port));
    }
    PROMISE(found->name.size() < size);
}

void mediaRequest(const std::uint8_t* data, std::size_t size) {
    using namespace server;
    const std::string_view request = asText(data, size);
    // A split line has three non-empty parts, with no space or line break in the method or target
    // and no line break in the version.
    if (const auto line = splitRequestLine(request)) {
        PROMISE(!line->method.empty() && !line->target.empty() && !line->version.empty());
        PROMISE(!holdsAny(line->method, " \r\n") && !holdsAny(line->target, " \r\n"));
        PROMISE(!holdsAny(line->version, "\r\n"));
    }
    // Every request line that passes checkRequestLine must also split; requestHeadComplete is
    // called only to exercise it.
    if (checkRequestLine(request)) PROMISE(splitRequestLine(request).has_value());
    requestHeadComplete(request);

    const RangeRequest range = parseRangeHeader(request);
    if (range.form == RangeRequest::Form::Suffix) PROMISE(range.suffixLength >= 0);
    if (range.form == RangeRequest::Form::Span) PROMISE(range.start >= 0);

    // A file name taken from the request itself: whatever bytes a name holds, the head keeps
    // its shape.
    const std::string_view name = request.substr(0, std::min<std::size_t>(request.size(), 64));
    // The lengths cover the empty file, tiny files, a middle size, the int64 maximum and the
    // input's own size.
    const std::int64_t lengths[] = {
        0, 1, 2, 1000, std::numeric_limits<std::int64_t>::max(), static_cast<std::int64_t>(size)};
    for (const std::int64_t length : lengths) {
        const RangeDecision d = decideRange(range, length);
        using Kind = RangeDecision::Kind;
        if (d.kind == Kind::Unsatisfiable) {
            PROMISE(d.bodyLength() == 0);
        } else {
            // last >= first - 1 admits the empty span that a whole-file answer for length 0 must
            // give: first 0, last -1.
            PROMISE(d.first >= 0 && d.last < length && d.last >= d.first - 1);
            PROMISE(d.bodyLength() >= 0 && d.bodyLength() <= length);
            if (d.kind == Kind::Partial) PROMISE(d.first <= d.last);
            // A non-partial answer spans the whole file: for length 1000, first is 0 and last is
            // 999.
            if (d.kind != Kind::Partial) PROMISE(d.first == 0 && d.last == length - 1);
        }
        const std::string head = buildResponseHead(d, length, name);
        PROMISE(wellFormedHead(head));
    }
    // The offset of the file name can be at most the request's size.
    PROMISE(fileNameOffset(request) <= size);
}

void playlistText(const std::uint8_t* data, std::size_t size) {
    const std::string text = playlist::decodePlaylistText(asText(data, size));
    // The decoded text holds no NUL, and a leading byte-order mark in the input must not reach its
    // start.
    PROMISE(text.find('\0') == std::string::npos);
    // The mark never reaches the text.
    if (size >= 3 && asText(data, 3) == "\xEF\xBB\xBF") PROMISE(!startsWith(text, "\xEF\xBB\xBF"));
}

void m3u8Playlist(const std::uint8_t* data, std::size_t size) {
    const std::string text = playlist::decodePlaylistText(asText(data, size));
    const playlist::M3u8Result r = playlist::parseM3u8Playlist(text);
    // An accepted head must really open the text, each entry URL starts with "http", and no name
    // or URL holds a newline.
    if (r.headOk) PROMISE(startsWith(text, "#EXTM3U"));
    for (const ui::Channel& c : r.entries) {
        PROMISE(startsWith(c.url, "http"));
        PROMISE(!holdsAny(c.url, "\n") && !holdsAny(c.name, "\n"));
    }
    const std::string written = playlist::writeM3u8Playlist(r.entries);
    // Writing the entries out always begins with the header line and CRLF, even with no entries.
    PROMISE(startsWith(written, "#EXTM3U\r\n"));
}

void txtPlaylist(const std::uint8_t* data, std::size_t size) {
    const std::string text = playlist::decodePlaylistText(asText(data, size));
    const playlist::TxtResult r = playlist::parseTxtPlaylist(text);
    // anyComma must match a comma anywhere in the decoded text, and without one there may be no
    // entries.
    PROMISE(r.anyComma == (text.find(',') != std::string::npos));
    if (!r.anyComma) PROMISE(r.entries.empty());
    for (const ui::Channel& c : r.entries) {
        PROMISE(!holdsAny(c.name, ",\n"));
        PROMISE(!holdsAny(c.url, "\n"));
    }
    const std::string written = playlist::writeTxtPlaylist(r.entries);
    // The written list is checked only for NUL bytes, not read back.
    PROMISE(written.find('\0') == std::string::npos);
}

void soapAnswer(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = asText(data, size);
    // Receives deliver an answer in pieces of any size; the verdict must not depend on them.
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 97;
    HttpAnswerReader reader(endsSoapEnvelope);
    readInPieces(reader, bytes, piece);
    PROMISE(reader.body().size() <= HttpAnswerReader::kMaxBody);
    if (reader.state() == HttpAnswerReader::State::Complete) {
        PROMISE(reader.headComplete());
        PROMISE(reader.status() >= 0 && reader.status() <= 999);
        // The failure is described with a fixed action name; the text must be non-empty and free
        // of CR, LF and NUL.
        if (const auto failure = judgeControlAnswer(reader)) {
            const std::string text = describeControlFailure("SetAVTransportURI", *failure);
            PROMISE(!text.empty());
            for (const char c : text) PROMISE(c != '\r' && c != '\n' && c != '\0');
        }
        // What follows the first answer is read as the next one.
        HttpAnswerReader next(endsSoapEnvelope);
        readInPieces(next, reader.takeLeftover(), piece);
    }
    // The fault reader runs on the raw bytes apart from the HTTP reader; neither of its fields can
    // be longer than the input.
    if (const auto fault = readUpnpFault(bytes)) {
        PROMISE(fault->errorCode.size() <= size && fault->faultString.size() <= size);
    }
    // messageSafe must drop every CR, LF and NUL whatever the bytes, and unescapeXml may give at
    // most four output bytes per input byte.
    for (const char c : messageSafe(bytes)) PROMISE(c != '\r' && c != '\n' && c != '\0');
    PROMISE(unescapeXml(bytes).size() <= size * 4);
}

void whisperlinkAnswer(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = asText(data, size);
    const ThriftAnswer answer = readThriftAnswer(bytes);
    // Only a Refused answer may carry a reason.
    PROMISE(answer.kind == ThriftAnswer::Kind::Refused || answer.reason.empty());
    // A status from 100 to 599 built from the first two bytes: 0x01 0x02 gives 258 % 500 + 100 =
    // 358; shorter input gives 0.
    const int status = size >= 2 ? 100 + (data[0] << 8 | data[1]) % 500 : 0;
    if (const auto reason = whisperlinkRefusal(status, "Bad", bytes)) {
        for (const char c : messageSafe(*reason)) PROMISE(c != '\r' && c != '\n' && c != '\0');
    }
    // Called again with status 0 and an empty phrase only to run that path; the result is ignored.
    whisperlinkRefusal(0, {}, bytes);
}

void protocolInfo(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = asText(data, size);
    const std::vector<std::string> protocols = readSinkProtocols(bytes);
    std::size_t total = 0;
    for (const std::string& entry : protocols) {
        // Each entry must be non-empty and already trimmed of surrounding whitespace.
        PROMISE(!entry.empty());
        PROMISE(trimWhitespace(entry).size() == entry.size());
        total += entry.size();
    }
    // Entities decode to fewer bytes than they take.
    PROMISE(total <= size);
    // If the list is judged to name HLS, some entry must contain "mpegurl" in any letter case.
    if (protocolsNameHls(protocols)) {
        bool named = false;
        for (const std::string& entry : protocols) {
            std::string lowered = entry;
            for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            named = named || lowered.find("mpegurl") != std::string::npos;
        }
        PROMISE(named);
    }
}

void hlsPlaylist(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = asText(data, size);
    const bool hls = relay::looksLikeHls(text);
    const auto parsed = relay::parseHlsPlaylist(text);
    // A fixed base with a port, path and query, against which every variant, segment and key
    // address is resolved.
    const std::string base = "http://origin.example:8080/live/ch/index.m3u8?k=v";
    // A resolved address must hold no CR, LF or NUL and must contain a colon; a reference that
    // does not resolve is accepted.
    const auto resolvedIsSound = [&](const std::string& reference) {
        if (const auto url = relay::resolveUri(base, reference)) {
            PROMISE(!holdsAny(*url, std::string_view("\r\n\0", 3)));
            PROMISE(url->find(':') != std::string::npos);
        }
    };
    if (const auto* refusal = std::get_if<std::string>(&parsed)) {
        // A refusal must always say why; nothing else is checked for it.
        PROMISE(!refusal->empty());
        return;
    }
    const relay::HlsPlaylist& p = std::get<relay::HlsPlaylist>(parsed);
    // Input that looksLikeHls rejects may still parse, but only as a master playlist.
    PROMISE(hls || p.kind == relay::HlsPlaylist::Kind::Master);
    if (p.kind == relay::HlsPlaylist::Kind::Master) {
        // A master playlist must have from one to kMostVariants variants, and chooseVariant must
        // pick one of them.
        PROMISE(!p.variants.empty() && p.variants.size() <= relay::kMostVariants);
        const auto chosen = relay::chooseVariant(p.variants);
        PROMISE(chosen && *chosen < p.variants.size());
        for (const relay::HlsVariant& v : p.variants) {
            PROMISE(!v.uri.empty() && !holdsAny(v.uri, "\r\n"));
            // The chosen one is the fastest that fits 1080p, or of all when none fits.
            const auto fits = [](const relay::HlsVariant& x) {
                // Fitting means a known width of at most 1920 and a height of at most 1080: with
                // 1920x1080 at 5000000 and 3840x2160 at 15000000, only the first fits, so it must
                // be chosen though its bandwidth is lower.
                return x.width > 0 && x.width <= 1920 && x.height <= 1080;
            };
            const relay::HlsVariant& c = p.variants[*chosen];
            if (fits(c)) {
                PROMISE(!fits(v) || v.bandwidth <= c.bandwidth);
            } else {
                // When the chosen variant doesn't fit, no variant may fit and none may have more
                // bandwidth than it.
                PROMISE(!fits(v) && v.bandwidth <= c.bandwidth);
            }
            PROMISE(!holdsAny(relay::variantText(v), "\r\n"));
            resolvedIsSound(v.uri);
        }
        return;
    }
    // A media playlist needs a target duration of at least 1 and at most kMostSegments segments.
    PROMISE(p.targetDuration >= 1);
    PROMISE(p.segments.size() <= relay::kMostSegments);
    for (std::size_t i = 0; i < p.segments.size(); ++i) {
        const relay::HlsSegment& s = p.segments[i];
        // Sequence numbers count up by one from the playlist's media sequence.
        PROMISE(s.sequence == p.mediaSequence + i);
        // Durations must be non-negative and below 1e300, which also rules out infinity and NaN.
        PROMISE(s.duration >= 0 && s.duration < 1e300);
        PROMISE(!s.uri.empty() && !holdsAny(s.uri, "\r\n"));
        resolvedIsSound(s.uri);
        // A segment's key address is resolved only when it has one.
        if (!s.key.uri.empty()) resolvedIsSound(s.key.uri);
    }
    // The schedule hands out each segment once, in order, and nothing on a second look.
    relay::SegmentSchedule schedule;
    const relay::ScheduleStep first = schedule.update(p);
    // The first update must list fetches with consecutive sequence numbers, wait at least 500 ms
    // before a reload and report ended exactly when endList is set.
    for (std::size_t i = 1; i < first.fetch.size(); ++i)
        PROMISE(first.fetch[i].sequence == first.fetch[i - 1].sequence + 1);
    PROMISE(first.reloadMs >= 500 && first.ended == p.endList);
    // A live playlist with segments must give something to fetch the first time.
    if (!p.endList && !p.segments.empty()) PROMISE(!first.fetch.empty());
    const relay::ScheduleStep again = schedule.update(p);
    // The same playlist a second time must fetch and skip nothing and be reported unchanged.
    PROMISE(again.fetch.empty() && again.skipped == 0 && again.unchanged);
}

void subtitleText(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = asText(data, size);
    const subtitle::Converted c = subtitle::subtitleToSrt(bytes);
    // Either the conversion gives non-empty SRT and no refusal, or it refuses and the text is
    // empty.
    PROMISE(c.refusal == subtitle::Refusal::None ? !c.srt.empty() : c.srt.empty());
    // What a TV is served is UTF-8, and a converted file is SRT through and through.
    PROMISE(isUtf8(c.srt));
    // A file converted from another format must itself be detected as SRT.
    if (c.refusal == subtitle::Refusal::None && c.format != subtitle::Format::Srt)
        PROMISE(subtitle::detectFormat(c.srt) == subtitle::Format::Srt);
    // Every reading of the bytes, whatever the guess, and both converters on any text.
    for (const auto e : {subtitle::Encoding::Utf8, subtitle::Encoding::Utf16Le,
                         subtitle::Encoding::Utf16Be, subtitle::Encoding::Gb18030,
                         subtitle::Encoding::Big5})
        PROMISE(isUtf8(subtitle::toUtf8(bytes, e)));
    PROMISE(isUtf8(subtitle::assToSrt(subtitle::toUtf8(bytes, subtitle::Encoding::Utf8))));
    PROMISE(isUtf8(subtitle::vttToSrt(subtitle::toUtf8(bytes, subtitle::Encoding::Utf8))));
    // A name of up to 64 bytes from the input; each candidate may add at most ten bytes to it.
    const std::string name(bytes.substr(0, 64));
    for (const std::string& candidate : subtitle::subtitleCandidates(name))
        PROMISE(candidate.size() <= name.size() + 10);
    // The same bytes as a request for the subtitle or its video: the headers read from it, and
    // the caption line a head gets, which never breaks the head.
    server::requestAsksCaptionInfo(bytes);
    server::requestAcceptsSubrip(bytes);
    server::targetNamesSubtitle(bytes);
    // A head with exactly one blank line: after the caption line is added, it must be no shorter
    // and must still end with, and hold only, that blank line.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n";
    const std::string captioned = server::withCaptionInfo(head, bytes);
    PROMISE(captioned.size() >= head.size());
    PROMISE(captioned.substr(captioned.size() - 4) == "\r\n\r\n");
    PROMISE(captioned.find("\r\n\r\n") == captioned.size() - 4);
}

void settingsFile(const std::uint8_t* data, std::size_t size) {
    const settings::ReadResult r = settings::readSettings(asText(data, size));
    // Exactly one of a result and a reason is present.
    PROMISE(r.settings.has_value() == r.reason.empty());
    if (!r.settings) return;
    // What is read writes back to a file that reads the same and writes the same again.
    const std::string written = settings::writeSettings(*r.settings);
    const settings::ReadResult again = settings::readSettings(written);
    PROMISE(again.settings.has_value());
    PROMISE(*again.settings == *r.settings);
    PROMISE(settings::writeSettings(*again.settings) == written);
    for (const settings::RememberedDevice& d : r.settings->devices) {
        // Every remembered device must keep a non-empty location.
        PROMISE(!d.location.empty());
    }
}

void ssdpNotify(const std::uint8_t* data, std::size_t size) {
    const auto notify = readSsdpNotify(asText(data, size));
    if (!notify) return;
    PROMISE(!notify->uuid.empty() && !notify->nt.empty());
    // The uuid and location come out of the message, so each must be shorter than it.
    PROMISE(notify->uuid.size() < size && notify->location.size() < size);
    if (notify->kind == SsdpNotify::Kind::Alive) {
        // An alive announcement must carry a max age from 1 to 86400 seconds and a location longer
        // than 7 bytes.
        PROMISE(notify->maxAgeSeconds >= 1 && notify->maxAgeSeconds <= 86400);
        PROMISE(notify->location.size() > 7);
    }
    LiveDevices live;
    // Applied at time 0, the device must be present only when alive; at 86400, past any allowed
    // max age, expire must hand back exactly that one device, and nothing after any other kind.
    live.apply(*notify, 0);
    PROMISE(live.present(notify->uuid) == (notify->kind == SsdpNotify::Kind::Alive));
    PROMISE(live.expire(86400).size() == (notify->kind == SsdpNotify::Kind::Alive ? 1u : 0u));
}

void addressQuery(const std::uint8_t* data, std::size_t size) {
    const AddressQuery q = readAddressQuery(asText(data, size));
    if (q.kind == AddressQuery::Kind::Invalid) return;
    std::uint32_t ip = 0;
    // Any accepted kind carries an IP that parses as IPv4 and holds no blank, line break, colon or
    // slash.
    PROMISE(parseIpv4(q.ip, &ip));
    PROMISE(q.ip.find_first_of(" \t\r\n:/") == std::string::npos);
    if (q.kind == AddressQuery::Kind::Ip) {
        // A bare IP carries no port, host-and-port or path.
        PROMISE(q.port == 0 && q.hostPort.empty() && q.path.empty());
        return;
    }
    PROMISE(q.port >= 1 && q.port <= 65535);
    PROMISE(!q.hostPort.empty());
    if (q.kind == AddressQuery::Kind::IpPort) {
        PROMISE(q.hostPort == q.ip + ":" + std::to_string(q.port));
        PROMISE(q.path.empty());
    } else {
        // A URL must carry a path that starts with '/'.
        PROMISE(!q.path.empty() && q.path.front() == '/');
    }
    // What was read, written back as the user could type it, reads the same.
    const std::string again = q.kind == AddressQuery::Kind::IpPort ? q.hostPort : "http://" + q.hostPort + q.path;
    const AddressQuery r = readAddressQuery(again);
    PROMISE(r.kind == q.kind && r.ip == q.ip && r.port == q.port && r.hostPort == q.hostPort && r.path == q.path);
}

const std::vector<Target>& targets() {
    // Built once, on the first call, as a function-local static; each name is paired with the
    // function run for it.
    static const std::vector<Target> all = {
        {"ssdp_datagram", ssdpDatagram}, {"description_fields", descriptionFields},
        {"http_answer", httpAnswer}, {"mdns_reply", mdnsReply},
        {"media_request", mediaRequest}, {"playlist_text", playlistText},
        {"m3u8_playlist", m3u8Playlist}, {"txt_playlist", txtPlaylist},
        {"soap_answer", soapAnswer},     {"whisperlink_answer", whisperlinkAnswer},
        {"protocol_info", protocolInfo},
        {"hls_playlist", hlsPlaylist},
        {"subtitle_text", subtitleText},
        {"settings_file", settingsFile}, {"ssdp_notify", ssdpNotify},
        {"address_query", addressQuery},
    };
    return all;
}

}  // namespace fuzz
