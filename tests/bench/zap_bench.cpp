// Figures of zapping on loopback, run on demand (not a test): from a press of 下一频道 (the
// command as the window runs it) to the first byte of the new channel at the TV, which starts
// reading what it was told to play the moment Play arrives, as TVs do.
//
//   zap_bench [ROUNDS] [auto|always|never]
//
// The channels are live HLS playlists of 2 s MPEG-TS segments on an origin of the test's own.
// With never the TV reads the playlist itself; with auto (the TV's protocol list names no HLS
// type) or always each channel goes through this machine's relay, served on port 11661, and
// the TV reads the relayed stream. Prints the minimum, the median and the largest.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/playback.h"
#include "commands/push.h"
#include "commands/zap.h"
#include "common/ipv4.h"
#include "platform/codepage.h"
#include "platform/socket.h"
#include "server/media_server.h"
#include "server/media_session.h"
#include "support/fake_http.h"
#include "support/playing_renderer.h"
#include "ui/memory_ui.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kChannels = 4;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

template <typename F>
bool waitFor(F done, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// A live playlist that slides with the clock, and its segments: 2 s of MPEG-TS null packets.
FakeHttpServer::Reply origin(const std::string& request) {
    FakeHttpServer::Reply r;
    r.close = true;
    const std::string target = request.substr(4, request.find(' ', 4) - 4);
    if (target.size() > 5 && target.substr(target.size() - 5) == ".m3u8") {
        const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count() /
                              2;
        std::string list = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" +
                           std::to_string(now) + "\n";
        for (long long s = now; s < now + 4; ++s)
            list += "#EXTINF:2.0,\nseg" + std::to_string(s) + ".ts\n";
        r.pieces = {FakeHttpServer::response(list, "Content-Type: application/vnd.apple.mpegurl\r\n")};
        return r;
    }
    std::string packets;
    for (int i = 0; i < 2000; ++i) {
        std::string packet(188, '\xff');
        packet[0] = 0x47;
        packet[1] = 0x1f;
        packet[2] = '\xff';
        packet[3] = 0x10;
        packets += packet;
    }
    r.pieces = {FakeHttpServer::response(packets, "Content-Type: video/mp2t\r\n")};
    return r;
}

// Reads url (http://IPv4:PORT/PATH) as a TV does and gives the time its first body byte came.
std::optional<Clock::time_point> firstByte(const std::string& url) {
    constexpr std::string_view scheme = "http://";
    if (url.rfind(scheme, 0) != 0) return std::nullopt;
    const std::size_t slash = url.find('/', scheme.size());
    const std::string hostPort = url.substr(scheme.size(), slash - scheme.size());
    const HostAndPort split = splitHostPort(hostPort);
    net::Endpoint to;
    if (!parseIpv4(split.address, &to.address)) return std::nullopt;
    to.port = static_cast<std::uint16_t>(split.port);
    net::NetworkingScope networking;
    net::Socket socket = net::Socket::tcp();
    if (socket.connect(to, 3000) != net::NetError::None) return std::nullopt;
    const std::string request = "GET " + url.substr(slash) + " HTTP/1.1\r\nHost: " + hostPort +
                                "\r\nUser-Agent: bench TV\r\n\r\n";
    if (!socket.sendAll(request).ok()) return std::nullopt;
    std::string got;
    char buffer[4096];
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
        if (socket.waitReadable(500) != net::NetError::None) continue;
        const net::IoResult r = socket.receive(buffer, sizeof buffer);
        if (!r.ok() || r.bytes == 0) return std::nullopt;
        got.append(buffer, r.bytes);
        const std::size_t head = got.find("\r\n\r\n");
        if (head != std::string::npos && got.size() > head + 4) return Clock::now();
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const std::string modeName = argc > 2 ? argv[2] : "auto";
    const std::optional<RelayMode> mode = relayModeNamed(modeName);
    if (!mode) {
        std::fprintf(stderr, "usage: zap_bench [ROUNDS] [auto|always|never]\n");
        return 1;
    }

    FakeHttpServer channels(net::LOOPBACK_ADDRESS, origin);
    if (!channels.valid()) {
        std::fprintf(stderr, "zap_bench: no origin\n");
        return 1;
    }
    // The relay serves through the program's media server.
    net::NetError error = net::NetError::None;
    std::unique_ptr<server::MediaServer> mediaServer;
    if (*mode != RelayMode::Never) {
        mediaServer = server::MediaServer::start(mediaSession, server::MediaServerSettings{}, &error);
        if (!mediaServer) {
            std::fprintf(stderr, "zap_bench: cannot serve on port %d: %s\n",
                         server::MEDIA_SERVER_PORT, net::toString(error));
            return 1;
        }
    }

    fake::PlayingRenderer tv;
    RecordRef device = tv.device();
    device->setHlsSink(HlsSink::DoesNotPlay);
    ui::MemoryUi ui;
    ui.chooseRelay(*mode == RelayMode::Always ? 1 : *mode == RelayMode::Never ? 2 : 0);
    std::vector<ui::Channel> rows;
    for (int c = 0; c < kChannels; ++c)
        rows.push_back({"Channel " + std::to_string(c + 1),
                        "http://" + channels.hostPort() + "/ch" + std::to_string(c) + "/index.m3u8"});
    ui.insertChannels(0, rows);
    ui.selectChannels({0});
    PlaybackController::Options quiet;
    quiet.pollMs = 60000;  // the page's polls stay out of the figures
    quiet.longestPollMs = 60000;
    PlaybackController playback(ui, quiet);
    playback.follow(device, "Channel 1");
    Zapper zapper(ui, programPushDispatch(), "127.0.0.1", playback);

    std::vector<double> pressToFirstByte;
    std::vector<std::string> failures;
    for (int i = 0; i < rounds; ++i) {
        const std::size_t before = tv.uris().size();
        const std::size_t arrivals = tv.arrivals().size();
        const auto press = Clock::now();
        zapper.zap(1);
        const bool played = waitFor(
            [&] {
                const auto all = tv.arrivals();
                for (std::size_t a = arrivals; a < all.size(); ++a)
                    if (all[a].first == "Play") return true;
                return false;
            },
            15000);
        waitFor([&] { return ui.pushEnabled(); }, 15000);
        if (!played || tv.uris().size() <= before) {
            failures.push_back(codepage::fromUtf16(ui.statusText(), codepage::CodePage::Utf8));
            continue;
        }
        if (const auto first = firstByte(tv.uris().back()))
            pressToFirstByte.push_back(msBetween(press, *first));
        else
            failures.push_back("the TV read nothing from " + tv.uris().back());
    }
    if (mediaServer) mediaServer->stop();

    std::printf("zapping on loopback (%s)\n", std::string(relayModeName(*mode)).c_str());
    if (pressToFirstByte.empty()) {
        std::printf("press to the TV's first byte of the new channel: no figures\n");
    } else {
        std::sort(pressToFirstByte.begin(), pressToFirstByte.end());
        std::printf("press to the TV's first byte of the new channel  min %8.2f  median %8.2f  "
                    "max %8.2f ms  (target under 1000 ms, %zu rounds)\n",
                    pressToFirstByte.front(), pressToFirstByte[pressToFirstByte.size() / 2],
                    pressToFirstByte.back(), pressToFirstByte.size());
    }
    if (!failures.empty())
        std::printf("%zu rounds failed; the first: %s\n", failures.size(), failures.front().c_str());
    return failures.empty() ? 0 : 2;
}
