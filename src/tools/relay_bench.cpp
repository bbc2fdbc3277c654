// The relay against its origin, on demand: relay_bench URL [SECONDS]
// Reads the HLS channel at URL for SECONDS (10 unless given) twice: straight from the origin,
// segment after segment as a player would, and through a relay served on loopback, as a TV
// reads it. Prints the first-byte time and the bytes per second of each, and their ratios.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "platform/http_fetch.h"
#include "platform/socket.h"
#include "relay/relay.h"
#include "relay/relay_service.h"
#include "relay/segment_schedule.h"
#include "relay/uri.h"
#include "server/media_server.h"
#include "server/media_session.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds since t0 on the steady clock, as a fraction.
double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Figures {
    // A value of -1 means no body byte was seen; print then shows -1.0 ms.
    double firstByteMs = -1;
    double bytes = 0;
    double seconds = 0;
};

// Gives 0 MiB/s when no time has passed. For example, 5242880 bytes in 2 s prints as 2.500 MiB/s.
void print(const char* what, const Figures& f) {
    std::printf("%-7s first byte %8.1f ms   %10.0f bytes in %5.2f s   %8.3f MiB/s\n", what,
                f.firstByteMs, f.bytes, f.seconds,
                f.seconds > 0 ? f.bytes / f.seconds / (1024.0 * 1024.0) : 0.0);
}

// As a player reads the channel: its playlist, then each segment in turn.
Figures direct(const std::string& url, double limit) {
    Figures f;
    // The clock starts before planning, so the first-byte time includes fetching the playlists.
    const auto t0 = Clock::now();
    auto planned = relay::planRelay(url, relay::relaySettings());
    if (const auto* why = std::get_if<relay::RelayFailure>(&planned)) {
        std::fprintf(stderr, "origin: %s\n", why->message.c_str());
        return f;
    }
    const relay::OriginPlan plan = std::get<relay::OriginPlan>(planned);
    relay::SegmentSchedule schedule;
    // One schedule update on the planned playlist. Only the segments of this one step are fetched
    // and the playlist is never reloaded, so the loop can run out before the limit.
    const relay::ScheduleStep step = schedule.update(plan.media);
    for (const relay::HlsSegment& s : step.fetch) {
        // The limit is checked before each fetch, so the last segment can run past it.
        if (secondsSince(t0) >= limit) break;
        const auto segmentUrl = relay::resolveUri(plan.mediaUrl, s.uri);
        // A segment whose URL cannot be resolved, or whose fetch fails, is skipped and not
        // counted.
        if (!segmentUrl) continue;
        const platform::FetchResult r = platform::httpFetch(*segmentUrl);
        if (!r.ok()) continue;
        // The first byte here is the arrival of the first whole segment body.
        if (f.firstByteMs < 0) f.firstByteMs = secondsSince(t0) * 1000;
        f.bytes += static_cast<double>(r.body.size());
    }
    f.seconds = secondsSince(t0);
    return f;
}

// As a TV reads the relay: one GET, then the stream for as long as the limit.
Figures relayed(const std::string& url, double limit) {
    Figures f;
    MediaSession session;
    server::MediaServerSettings settings;
    // Port 0 lets the system pick a free port, which is then read back through port().
    settings.port = 0;
    settings.bindAddress = net::LOOPBACK_ADDRESS;
    auto mediaServer = server::MediaServer::start(session, settings);
    if (!mediaServer) {
        std::fprintf(stderr, "relay: no server on loopback\n");
        return f;
    }
    // The clock starts before startRelay, so the relay's first byte includes starting the relay
    // itself.
    const auto t0 = Clock::now();
    auto started = relay::startRelay(session, {url, "bench", "bench", "127.0.0.1", mediaServer->port()}, {});
    if (const auto* why = std::get_if<relay::RelayFailure>(&started)) {
        std::fprintf(stderr, "relay: %s\n", why->message.c_str());
        return f;
    }
    const std::string& tvUrl = std::get<relay::RelayStarted>(started).url;
    const std::string path = tvUrl.substr(tvUrl.find('/', 7));
    net::NetworkingScope networking;
    net::Socket socket = net::Socket::tcp();
    if (socket.connect({net::LOOPBACK_ADDRESS, mediaServer->port()}, 2000) != net::NetError::None ||
        !socket.sendAll("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").ok()) {
        std::fprintf(stderr, "relay: cannot connect\n");
        return f;
    }
    std::string head;
    bool inBody = false;
    char buffer[64 * 1024];
    while (secondsSince(t0) < limit) {
        // Waiting at most 100 ms means the limit is checked at least that often even while nothing
        // arrives.
        if (socket.waitReadable(100) != net::NetError::None) continue;
        const net::IoResult r = socket.receive(buffer, sizeof buffer);
        // Receiving zero bytes means the server closed the connection.
        if (!r.ok() || r.bytes == 0) break;
        std::size_t body = r.bytes;
        if (!inBody) {
            head.append(buffer, r.bytes);
            const std::size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            inBody = true;
            // Counts the bytes past the blank line across everything received so far. For example,
            // with 300 bytes of head and the blank line found at 196, body is 300 - 196 - 4 = 100.
            body = head.size() - end - 4;
        }
        if (body > 0 && f.firstByteMs < 0) f.firstByteMs = secondsSince(t0) * 1000;
        f.bytes += static_cast<double>(body);
    }
    f.seconds = secondsSince(t0);
    // Relays are ended before the server stops, and the tool waits for them only after that.
    relay::endAllRelays();
    mediaServer->stop();
    relay::waitForEndedRelays();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL [SECONDS]\n", argv[0]);
        return 2;
    }
    const double limit = argc > 2 ? std::atof(argv[2]) : 10.0;
    // An empty log keeps the output to the figures alone.
    relay::setRelayLog([](const std::string&) {});
    const Figures origin = direct(argv[1], limit);
    const Figures relay = relayed(argv[1], limit);
    print("origin", origin);
    print("relay", relay);
    // The ratios are printed only when the origin gave bytes and both runs took time; the
    // first-byte ratio is 0 when the origin has no first byte.
    if (origin.bytes > 0 && relay.seconds > 0 && origin.seconds > 0)
        std::printf("ratio   first byte %.2f   bytes per second %.2f\n",
                    origin.firstByteMs > 0 ? relay.firstByteMs / origin.firstByteMs : 0.0,
                    (relay.bytes / relay.seconds) / (origin.bytes / origin.seconds));
    // Exits with 0 only when both ways received bytes.
    return origin.bytes > 0 && relay.bytes > 0 ? 0 : 1;
}
