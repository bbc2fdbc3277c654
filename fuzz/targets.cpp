#include "fuzz/targets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "channels/playlist.h"
#include "common/ipv4.h"
#include "discovery/description.h"
#include "discovery/mdns.h"
#include "discovery/ssdp.h"
#include "discovery/ssdp_notify.h"
#include "http/answer_reader.h"
#include "platform/socket.h"
#include "push/push.h"
#include "push/whisperlink.h"
#include "server/media_http.h"
#include "settings/settings_file.h"

namespace fuzz {
namespace {

[[noreturn]] void broken(const char* what, int line) {
    std::fprintf(stderr, "fuzz target promise broken (targets.cpp:%d): %s\n", line, what);
    std::fflush(stderr);
    std::abort();
}

#define PROMISE(cond)                         \
    do {                                      \
        if (!(cond)) broken(#cond, __LINE__); \
    } while (0)

std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool holdsAny(std::string_view s, std::string_view chars) {
    return s.find_first_of(chars) != std::string_view::npos;
}

// A request or response head: one blank line, at its end, so that no header value can
// start a header or a body of its own.
bool wellFormedHead(std::string_view head) {
    return endsWith(head, "\r\n\r\n") && head.find("\r\n\r\n") == head.size() - 4 &&
           head.find('\0') == std::string_view::npos;
}

}  // namespace

void ssdpDatagram(const std::uint8_t* data, std::size_t size) {
    const auto text = reinterpret_cast<const char*>(data);
    const auto location = readSsdpDatagram(text, size);
    if (!location) return;
    PROMISE(!location->hostPort.empty());
    PROMISE(location->hostPort.size() < HOST_PORT_CAPACITY);
    PROMISE(location->hostPort.find('/') == std::string::npos);
    PROMISE(startsWith(location->descriptionPath, "/"));
    PROMISE(location->descriptionPath.size() < size);
    // The path goes into the description request line: no line end or NUL may come with it.
    PROMISE(!holdsAny(location->descriptionPath, std::string_view("\r\n\0", 3)));
    PROMISE(!holdsAny(location->hostPort, std::string_view("\r\n\0", 3)));
    PROMISE(wellFormedHead(descriptionRequest(location->descriptionPath, location->hostPort)));

    LastSeen lastSeen;
    PROMISE(!lastSeen.seenOrRemember(location->hostPort));
    PROMISE(lastSeen.seenOrRemember(location->hostPort));
    PROMISE(lastSeen.text().size() < LAST_SEEN_CAPACITY);

    const HostAndPort split = splitHostPort(location->hostPort);
    PROMISE(split.port >= 0);
    PROMISE(split.address.size() <= location->hostPort.size());
}

void descriptionFields(const std::uint8_t* data, std::size_t size) {
    const std::string_view document = asText(data, size);
    const UrlTarget location{"192.168.1.20:49152", "/dev/description.xml"};
    const DescriptionFields f = extractDescriptionFields(document, location);
    // A target goes into a request line and a Host header: it must hold nothing that ends the
    // line or the target.
    const auto targetOk = [&](const std::optional<UrlTarget>& t) {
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
    if (f.hasName) PROMISE(document.find(f.friendlyName) != std::string_view::npos);
    // The device's own host-and-port text, as a LOCATION could give it.
    const HostAndPort split = splitHostPort(document.substr(0, HOST_PORT_CAPACITY - 1));
    PROMISE(split.port >= 0);
}

// Feeds bytes to the reader in pieces, the way receives deliver an answer (after a whole
// answer, what comes is kept for the next one); then the peer closes.
void readInPieces(HttpAnswerReader& reader, std::string_view bytes, std::size_t piece) {
    std::size_t fed = 0;
    while (fed < bytes.size()) {
        const std::size_t n = std::min(piece, bytes.size() - fed);
        reader.feed(bytes.substr(fed, n));
        fed += n;
    }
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
    if (reader.state() != HttpAnswerReader::State::Complete) return;
    PROMISE(reader.headComplete());
    PROMISE(reader.status() >= 0 && reader.status() <= 999);
    HttpAnswerReader whole;
    readInPieces(whole, bytes, size);
    PROMISE(whole.state() == HttpAnswerReader::State::Complete);
    PROMISE(whole.status() == reader.status());
    PROMISE(whole.body() == reader.body());
    PROMISE(whole.cutShort() == reader.cutShort());
    const std::string leftover = reader.takeLeftover();
    PROMISE(leftover.size() + reader.body().size() <= size);
    PROMISE(leftover == whole.takeLeftover());
    // What follows the first answer is read as the next one.
    HttpAnswerReader next;
    readInPieces(next, leftover, piece);
}

void mdnsReply(const std::uint8_t* data, std::size_t size) {
    const auto found = readMdnsReply(data, size);
    if (!found) return;
    PROMISE(size > 50);
    std::uint32_t address = 0;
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
    if (const auto line = splitRequestLine(request)) {
        PROMISE(!line->method.empty() && !line->target.empty() && !line->version.empty());
        PROMISE(!holdsAny(line->method, " \r\n") && !holdsAny(line->target, " \r\n"));
        PROMISE(!holdsAny(line->version, "\r\n"));
    }
    if (checkRequestLine(request)) PROMISE(splitRequestLine(request).has_value());
    requestHeadComplete(request);

    const RangeRequest range = parseRangeHeader(request);
    if (range.form == RangeRequest::Form::Suffix) PROMISE(range.suffixLength >= 0);
    if (range.form == RangeRequest::Form::Span) PROMISE(range.start >= 0);

    // A file name taken from the request itself: whatever bytes a name holds, the head keeps
    // its shape.
    const std::string_view name = request.substr(0, std::min<std::size_t>(request.size(), 64));
    const std::int64_t lengths[] = {
        0, 1, 2, 1000, std::numeric_limits<std::int64_t>::max(), static_cast<std::int64_t>(size)};
    for (const std::int64_t length : lengths) {
        const RangeDecision d = decideRange(range, length);
        using Kind = RangeDecision::Kind;
        if (d.kind == Kind::Unsatisfiable) {
            PROMISE(d.bodyLength() == 0);
        } else {
            PROMISE(d.first >= 0 && d.last < length && d.last >= d.first - 1);
            PROMISE(d.bodyLength() >= 0 && d.bodyLength() <= length);
            if (d.kind == Kind::Partial) PROMISE(d.first <= d.last);
            if (d.kind != Kind::Partial) PROMISE(d.first == 0 && d.last == length - 1);
        }
        const std::string head = buildResponseHead(d, length, name);
        PROMISE(wellFormedHead(head));
    }
    PROMISE(fileNameOffset(request) <= size);
}

void playlistText(const std::uint8_t* data, std::size_t size) {
    const std::string text = playlist::decodePlaylistText(asText(data, size));
    PROMISE(text.find('\0') == std::string::npos);
    // The mark never reaches the text.
    if (size >= 3 && asText(data, 3) == "\xEF\xBB\xBF") PROMISE(!startsWith(text, "\xEF\xBB\xBF"));
}

void m3u8Playlist(const std::uint8_t* data, std::size_t size) {
    const std::string text = playlist::decodePlaylistText(asText(data, size));
    const playlist::M3u8Result r = playlist::parseM3u8Playlist(text);
    if (r.headOk) PROMISE(startsWith(text, "#EXTM3U"));
    for (const ui::Channel& c : r.entries) {
        PROMISE(startsWith(c.url, "http"));
        PROMISE(!holdsAny(c.url, "\n") && !holdsAny(c.name, "\n"));
    }
    const std::string written = playlist::writeM3u8Playlist(r.entries);
    PROMISE(startsWith(written, "#EXTM3U\r\n"));
}

void txtPlaylist(const std::uint8_t* data, std::size_t size) {
    const std::string text = playlist::decodePlaylistText(asText(data, size));
    const playlist::TxtResult r = playlist::parseTxtPlaylist(text);
    PROMISE(r.anyComma == (text.find(',') != std::string::npos));
    if (!r.anyComma) PROMISE(r.entries.empty());
    for (const ui::Channel& c : r.entries) {
        PROMISE(!holdsAny(c.name, ",\n"));
        PROMISE(!holdsAny(c.url, "\n"));
    }
    const std::string written = playlist::writeTxtPlaylist(r.entries);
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
        if (const auto failure = judgeControlAnswer(reader)) {
            const std::string text = describeControlFailure("SetAVTransportURI", *failure);
            PROMISE(!text.empty());
            for (const char c : text) PROMISE(c != '\r' && c != '\n' && c != '\0');
        }
        // What follows the first answer is read as the next one.
        HttpAnswerReader next(endsSoapEnvelope);
        readInPieces(next, reader.takeLeftover(), piece);
    }
    if (const auto fault = readUpnpFault(bytes)) {
        PROMISE(fault->errorCode.size() <= size && fault->faultString.size() <= size);
    }
    for (const char c : messageSafe(bytes)) PROMISE(c != '\r' && c != '\n' && c != '\0');
    PROMISE(unescapeXml(bytes).size() <= size * 4);
}

void whisperlinkAnswer(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = asText(data, size);
    const ThriftAnswer answer = readThriftAnswer(bytes);
    PROMISE(answer.kind == ThriftAnswer::Kind::Refused || answer.reason.empty());
    const int status = size >= 2 ? 100 + (data[0] << 8 | data[1]) % 500 : 0;
    if (const auto reason = whisperlinkRefusal(status, "Bad", bytes)) {
        for (const char c : messageSafe(*reason)) PROMISE(c != '\r' && c != '\n' && c != '\0');
    }
    whisperlinkRefusal(0, {}, bytes);
}

void settingsFile(const std::uint8_t* data, std::size_t size) {
    const settings::ReadResult r = settings::readSettings(asText(data, size));
    PROMISE(r.settings.has_value() == r.reason.empty());
    if (!r.settings) return;
    // What is read writes back to a file that reads the same and writes the same again.
    const std::string written = settings::writeSettings(*r.settings);
    const settings::ReadResult again = settings::readSettings(written);
    PROMISE(again.settings.has_value());
    PROMISE(*again.settings == *r.settings);
    PROMISE(settings::writeSettings(*again.settings) == written);
    for (const settings::RememberedDevice& d : r.settings->devices) {
        PROMISE(!d.location.empty());
    }
}

void ssdpNotify(const std::uint8_t* data, std::size_t size) {
    const auto notify = readSsdpNotify(asText(data, size));
    if (!notify) return;
    PROMISE(!notify->uuid.empty() && !notify->nt.empty());
    PROMISE(notify->uuid.size() < size && notify->location.size() < size);
    if (notify->kind == SsdpNotify::Kind::Alive) {
        PROMISE(notify->maxAgeSeconds >= 1 && notify->maxAgeSeconds <= 86400);
        PROMISE(notify->location.size() > 7);
    }
    LiveDevices live;
    live.apply(*notify, 0);
    PROMISE(live.present(notify->uuid) == (notify->kind == SsdpNotify::Kind::Alive));
    PROMISE(live.expire(86400).size() == (notify->kind == SsdpNotify::Kind::Alive ? 1u : 0u));
}

const std::vector<Target>& targets() {
    static const std::vector<Target> all = {
        {"ssdp_datagram", ssdpDatagram}, {"description_fields", descriptionFields},
        {"http_answer", httpAnswer}, {"mdns_reply", mdnsReply},
        {"media_request", mediaRequest}, {"playlist_text", playlistText},
        {"m3u8_playlist", m3u8Playlist}, {"txt_playlist", txtPlaylist},
        {"soap_answer", soapAnswer},     {"whisperlink_answer", whisperlinkAnswer},
        {"settings_file", settingsFile}, {"ssdp_notify", ssdpNotify},
    };
    return all;
}

}  // namespace fuzz
