#include "support/hls_origin.h"

#include <algorithm>
#include <chrono>

#include "support/client_tools.h"
#include "support/loopback.h"

namespace origin {
namespace {

constexpr int kPollMs = 20;

std::string reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

}  // namespace

HlsOrigin::HlsOrigin() {
    port_ = loopback::listenOnFreePort(listener_);
    if (port_ != 0) thread_ = std::thread([this] { run(); });
}

HlsOrigin::~HlsOrigin() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::string HlsOrigin::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HlsOrigin::set(const std::string& path, Answer answer) {
    setDynamic(path, [answer] { return answer; });
}

void HlsOrigin::setDynamic(const std::string& path, std::function<Answer()> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& r : routes_) {
        if (r.first == path) {
            r.second = std::move(answer);
            return;
        }
    }
    routes_.emplace_back(path, std::move(answer));
}

std::vector<std::string> HlsOrigin::requested() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requested_;
}

void HlsOrigin::run() {
    // One connection at a time: the relay fetches one thing after another.
    while (!stop_) {
        if (listener_.waitReadable(kPollMs) != net::NetError::None) continue;
        net::Socket connection;
        if (listener_.accept(&connection) != net::NetError::None) continue;
        serve(std::move(connection));
    }
}

void HlsOrigin::serve(net::Socket connection) {
    connection.setReceiveTimeout(2000);
    connection.setSendTimeout(5000);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const net::IoResult r = connection.receive(buffer, sizeof buffer);
        if (!r.ok() || r.bytes == 0) return;
        head.append(buffer, r.bytes);
    }
    const std::size_t space = head.find(' ');
    const std::size_t end = head.find(' ', space + 1);
    if (space == std::string::npos || end == std::string::npos) return;
    std::string path = head.substr(space + 1, end - space - 1);
    path = path.substr(0, path.find('?'));
    std::function<Answer()> make;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requested_.push_back(path);
        for (const auto& r : routes_)
            if (r.first == path) make = r.second;
    }
    const Answer a = make ? make() : Answer{404, "not here", "text/plain", ""};
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
    out += "Content-Type: " + a.contentType + "\r\n";
    if (!a.location.empty()) out += "Location: " + a.location + "\r\n";
    out += "Content-Length: " + std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n";
    out += a.body;
    connection.sendAll(out);
    connection.shutdownSend();
    // Let the client read before the close.
    connection.waitReadable(200);
}

Made makeHls(const clients::ScratchDir& folder, const std::string& name, int seconds, bool fmp4,
             const std::string& extraArgs) {
    Made m;
    const std::string ext = fmp4 ? "m4s" : "ts";
    std::string cmd =
        "cd " + clients::shellQuote(folder.shellPath(".")) +
        " && ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=160x120:rate=25"
        " -f lavfi -i sine=frequency=440:sample_rate=44100 -t " + std::to_string(seconds) +
        " -map 0:v -map 1:a -c:v libx264 -preset ultrafast -g 25 -keyint_min 25 -sc_threshold 0"
        " -c:a aac -b:a 64k -f hls -hls_time 1 -hls_list_size 0 -hls_playlist_type vod"
        " -hls_segment_filename " + clients::shellQuote(name + "%03d." + ext);
    if (fmp4) cmd += " -hls_segment_type fmp4 -hls_fmp4_init_filename " + name + "init.mp4";
    cmd += " " + extraArgs + " " + clients::shellQuote(name + ".m3u8");
    std::string output;
    if (clients::runShell(cmd, &output, 60000) != 0) {
        m.error = "ffmpeg failed: " + output;
        return m;
    }
    m.playlist = clients::readFile(folder.local(name + ".m3u8"));
    for (int i = 0;; ++i) {
        char file[64];
        std::snprintf(file, sizeof file, "%s%03d.%s", name.c_str(), i, ext.c_str());
        std::string bytes = clients::readFile(folder.local(file));
        if (bytes.empty()) break;
        m.segments.push_back(file);
        m.bytes.push_back(std::move(bytes));
    }
    if (fmp4) m.init = clients::readFile(folder.local(name + "init.mp4"));
    m.ok = !m.playlist.empty() && !m.segments.empty() && (!fmp4 || !m.init.empty());
    if (!m.ok) m.error = "ffmpeg made no playlist or segments";
    return m;
}

void serveMade(HlsOrigin& origin, const std::string& prefix, const std::string& name,
               const Made& made) {
    origin.set(prefix + name + ".m3u8", {200, made.playlist, "application/vnd.apple.mpegurl", ""});
    for (std::size_t i = 0; i < made.segments.size(); ++i)
        origin.set(prefix + made.segments[i], {200, made.bytes[i], "video/mp2t", ""});
    if (!made.init.empty()) origin.set(prefix + name + "init.mp4", {200, made.init, "video/mp4", ""});
}

void serveLive(HlsOrigin& origin, const std::string& path, const std::string& segmentPrefix,
               const Made& made, std::size_t freezeAfter) {
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < made.segments.size(); ++i)
        origin.set(segmentPrefix + made.segments[i], {200, made.bytes[i], "video/mp2t", ""});
    origin.setDynamic(path, [t0, names = made.segments, freezeAfter] {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - t0)
                                 .count();
        std::size_t last =
            std::min<std::size_t>(3 + static_cast<std::size_t>(elapsed / 1000), names.size() - 1);
        last = std::min(last, freezeAfter);
        const std::size_t first = last >= 3 ? last - 3 : 0;
        std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n";
        text += "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
        for (std::size_t i = first; i <= last; ++i) text += "#EXTINF:1.000,\n" + names[i] + "\n";
        return Answer{200, text, "application/vnd.apple.mpegurl", ""};
    });
}

StreamRead readStream(std::uint16_t port, const std::string& target, std::size_t want,
                      int timeoutMs, const std::string& extraHead, const std::string& method) {
    StreamRead out;
    net::NetworkingScope networking;
    net::NetError error;
    net::Socket s = net::Socket::tcp(&error);
    if (!s.valid() || s.connect({net::LOOPBACK_ADDRESS, port}, 2000) != net::NetError::None)
        return out;
    const std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                extraHead + "\r\n";
    if (!s.sendAll(request).ok()) return out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string all;
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        if (s.waitReadable(static_cast<int>(std::min<long long>(left, 100))) != net::NetError::None)
            continue;
        const net::IoResult r = s.receive(buffer, sizeof buffer);
        if (!r.ok() || r.bytes == 0) {
            out.closed = true;
            break;
        }
        all.append(buffer, r.bytes);
        const std::size_t headEnd = all.find("\r\n\r\n");
        if (headEnd != std::string::npos && all.size() - headEnd - 4 >= want) break;
    }
    const std::size_t headEnd = all.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        out.head = all;
        return out;
    }
    out.head = all.substr(0, headEnd + 4);
    out.body = all.substr(headEnd + 4);
    return out;
}

bool contiguousSegments(const std::string& body, const std::vector<std::string>& segments,
                        std::size_t* first, std::size_t* count) {
    *first = 0;
    *count = 0;
    for (std::size_t start = 0; start < segments.size(); ++start) {
        std::size_t at = 0, i = start;
        while (at < body.size() && i < segments.size()) {
            const std::string& s = segments[i];
            const std::size_t n = std::min(s.size(), body.size() - at);
            if (body.compare(at, n, s, 0, n) != 0) break;
            at += n;
            ++i;
        }
        if (at == body.size() && i > start) {
            *first = start;
            *count = i - start;
            return true;
        }
    }
    return false;
}

}  // namespace origin
