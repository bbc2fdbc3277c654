/*
 * Plays the part of strict TV renderers behind a FakeRenderer control endpoint, fetching pushed
 * media and checking it. answer runs on that endpoint's thread. On SetAVTransportURI it takes the
 * CurrentURI, undoes &amp;, lets judge refuse it with a fault, and stores it. On Play it fetches
 * that URI through fetchAll and records in played_ whether every byte matched file_. fetchMedia
 * makes one raw HTTP request per connection through readUntil, with an optional pause midway that
 * lets fetchAll run a second ranged request while the first still streams. mutex_ guards uri_,
 * played_ and problems_, which the test reads from its own thread.
 */
#include "support/strict_renderers.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "common/deadline.h"
#include "common/ipv4.h"
#include "platform/socket.h"

namespace fake {
namespace {

// A renderer's fetch of a small test file takes well under this.
constexpr int kFetchMs = 10000;
// What a player reads first from the end of an MP4 for its index.
constexpr std::size_t kIndexBytes = 64 * 1024;

struct UrlParts {
    net::Endpoint endpoint;
    std::string target;
};

// http://IPV4:PORT/PATH, as the media server's URLs are; nothing else is needed here.
bool splitUrl(const std::string& url, UrlParts* parts) {
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0) return false;
    const std::size_t slash = url.find('/', scheme.size());
    const std::size_t colon = url.find(':', scheme.size());
    if (slash == std::string::npos || colon == std::string::npos || colon > slash) return false;
    if (!parseIpv4(url.substr(scheme.size(), colon - scheme.size()), &parts->endpoint.address))
        return false;
    const int port = std::atoi(url.substr(colon + 1, slash - colon - 1).c_str());
    if (port <= 0 || port > 65535) return false;
    parts->endpoint.port = static_cast<std::uint16_t>(port);
    parts->target = url.substr(slash);
    return true;
}

// Reads on until the head is whole and `bodyWanted` body bytes came, the server closed, or
// the deadline passed. Returns false when the connection ended.
bool readUntil(net::Socket& socket, MediaFetch* fetch, std::string* pending,
               std::size_t bodyWanted, const Deadline& deadline) {
    char buffer[65536];
    for (;;) {
        if (fetch->head.empty()) {
            const std::size_t end = pending->find("\r\n\r\n");
            if (end != std::string::npos) {
                fetch->head = pending->substr(0, end + 4);
                fetch->body = pending->substr(end + 4);
            }
        } else {
            fetch->body += *pending;
        }
        pending->clear();
        // With SIZE_MAX wanted this never holds, so a full read runs until close or the deadline.
        if (!fetch->head.empty() && fetch->body.size() >= bodyWanted) return true;
        if (socket.waitReadable(deadline.msLeft()) != net::NetError::None) return true;
        const net::IoResult r = socket.receive(buffer, sizeof buffer);
        if (!r.ok()) return false;
        pending->append(buffer, r.bytes);
    }
}

std::string withoutQuery(const std::string& url) {
    return url.substr(0, url.find('?'));
}

}  // namespace

int MediaFetch::status() const {
    // E.g. "HTTP/1.1 206 Partial Content" gives 206; any other start, an empty head included,
    // gives 0.
    if (head.compare(0, 9, "HTTP/1.1 ") != 0) return 0;
    return std::atoi(head.c_str() + 9);
}

std::string MediaFetch::header(const std::string& name) const {
    return headerValue(head, name);
}

MediaFetch fetchMedia(const std::string& url, const std::string& method,
                      const std::string& extraHead, std::size_t pauseAfter,
                      const std::function<void()>& pause) {
    MediaFetch fetch;
    UrlParts parts;
    if (!splitUrl(url, &parts)) return fetch;
    net::Socket socket = net::Socket::tcp();
    if (!socket.valid() || socket.connect(parts.endpoint, 2000) != net::NetError::None) {
        return fetch;
    }
    const std::string request = method + " " + parts.target + " HTTP/1.1\r\nHost: " +
                                formatIpv4(parts.endpoint.address) + ":" +
                                std::to_string(parts.endpoint.port) + "\r\n" + extraHead + "\r\n";
    if (!socket.sendAll(request).ok()) return fetch;
    // One deadline covers both reads and the pause between them.
    const Deadline deadline = Deadline::in(kFetchMs);
    std::string pending;
    bool open = true;
    // pause runs once the head and pauseAfter body bytes are in, or earlier if the server closed
    // or the deadline passed. If the connection ended, the second read is skipped.
    if (pause) {
        open = readUntil(socket, &fetch, &pending, pauseAfter, deadline);
        pause();
    }
    if (open) readUntil(socket, &fetch, &pending, SIZE_MAX, deadline);
    const std::string length = fetch.header("Content-Length");
    // A HEAD answer, or one without Content-Length, is complete only with an empty body. Otherwise
    // the body must be exactly that long, e.g. Content-Length 1000 with 999 bytes read is
    // incomplete.
    const std::size_t expected = method == "HEAD" || length.empty()
                                     ? 0
                                     : static_cast<std::size_t>(std::stoull(length));
    fetch.complete = !fetch.head.empty() && fetch.body.size() == expected;
    return fetch;
}

StrictRenderer::StrictRenderer(Strictness strictness, std::string fileBytes)
    : strictness_(strictness),
      file_(std::move(fileBytes)),
      renderer_([this](const ControlRequest& r) { return answer(r); }) {}

bool StrictRenderer::played() {
    std::lock_guard<std::mutex> lock(mutex_);
    return played_;
}

std::string StrictRenderer::problems() {
    std::lock_guard<std::mutex> lock(mutex_);
    return problems_;
}

void StrictRenderer::note(const std::string& problem) {
    std::lock_guard<std::mutex> lock(mutex_);
    problems_ += problem + "\n";
}

ControlReply StrictRenderer::answer(const ControlRequest& request) {
    if (request.action == "SetAVTransportURI") {
        // A body without both tags is refused with 402 before judge runs or uri_ changes.
        const std::size_t open = request.body.find("<CurrentURI>");
        const std::size_t close = request.body.find("</CurrentURI>");
        if (open == std::string::npos || close == std::string::npos) {
            return FakeRenderer::fault(402, "Invalid Args");
        }
        std::string uri = request.body.substr(open + 12, close - open - 12);
        // Turns each "&amp;" into "&" by keeping the '&' and erasing "amp;", so a=1&amp;b=2
        // becomes a=1&b=2. Only this one entity is undone.
        for (std::size_t at; (at = uri.find("&amp;")) != std::string::npos;) uri.erase(at + 1, 4);
        // judge fetches from the URI itself, so the media server must already be serving. A
        // refusal returns before uri_ changes.
        const int refusal = judge(uri);
        if (refusal == 716) return FakeRenderer::fault(716, "Resource not found");
        if (refusal == 714) return FakeRenderer::fault(714, "Illegal MIME type");
        std::lock_guard<std::mutex> lock(mutex_);
        uri_ = uri;
    }
    if (request.action == "Play") {
        std::string uri;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            uri = uri_;
        }
        // Fetched without holding mutex_, since fetchAll's note takes it. Play's OK is sent only
        // after the fetch ends, whatever its outcome.
        const bool whole = fetchAll(uri);
        std::lock_guard<std::mutex> lock(mutex_);
        played_ = whole;
    }
    return FakeRenderer::ok(request.action);
}

int StrictRenderer::judge(const std::string& uri) {
    switch (strictness_) {
        case Strictness::AsksContentFeatures: {
            // A server that cannot be reached also leads to 716, since the status is then 0.
            const MediaFetch head = fetchMedia(uri, "HEAD", "getcontentFeatures.dlna.org: 1\r\n");
            if (head.status() == 200 && !head.header("contentFeatures.dlna.org").empty()) return 0;
            note("HEAD answer: " + head.head);
            return 716;
        }
        case Strictness::ChecksMediaType: {
            const std::string type = fetchMedia(uri, "HEAD").header("Content-Type");
            // Only a prefix match counts: "video/mp4" passes, while "application/octet-stream" or
            // a missing Content-Type gets 714.
            for (const char* accepted : {"video/", "audio/", "image/"}) {
                if (type.compare(0, std::string(accepted).size(), accepted) == 0) return 0;
            }
            note("Content-Type: " + type);
            return 714;
        }
        // This kind refuses nothing at push time; its checks come on Play.
        case Strictness::ReadsIndexBesideTheStream:
            break;
    }
    return 0;
}

bool StrictRenderer::fetchAll(const std::string& uri) {
    if (strictness_ != Strictness::ReadsIndexBesideTheStream) {
        // The other kinds read the file once, start to end, and require 200 and the exact bytes.
        const MediaFetch whole = fetchMedia(uri, "GET");
        if (whole.status() == 200 && whole.complete && whole.body == file_) return true;
        note("GET: " + whole.head + " and a body of " + std::to_string(whole.body.size()));
        return false;
    }
    const std::string url = withoutQuery(uri) + "?mimetype=video/mp4";
    MediaFetch index;
    // The start of the last 64 KiB, or 0 for a smaller file, e.g. a 100000-byte file gives 34464.
    const std::size_t indexAt = file_.size() - std::min(file_.size(), kIndexBytes);
    // The index request runs inside the pause, after the stream has its head and 64 KiB of body
    // but before the rest, so the server must serve both connections at once.
    const MediaFetch stream = fetchMedia(url, "GET", "", kIndexBytes, [&] {
        index = fetchMedia(url, "GET", "Range: bytes=" + std::to_string(indexAt) + "-\r\n");
    });
    bool ok = true;
    if (!(stream.status() == 200 && stream.complete && stream.body == file_)) {
        note("stream: " + stream.head + " and a body of " + std::to_string(stream.body.size()));
        ok = false;
    }
    // The index must be a 206 with exactly the file's tail from indexAt. An index fetch that never
    // ran leaves index with status 0, and the check fails.
    if (!(index.status() == 206 && index.complete && index.body == file_.substr(indexAt))) {
        note("index: " + index.head + " and a body of " + std::to_string(index.body.size()));
        ok = false;
    }
    return ok;
}

}  // namespace fake
