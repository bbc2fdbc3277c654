#pragma once

// The relay's own workings beside the push-facing face in relay_service.h: its limits, the
// answer head a TV gets, the reading of a channel's origin before a relay starts. For the
// relay's tests and the tools that serve a relay without a device.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/http_fetch.h"
#include "relay/hls_playlist.h"
#include "relay/relay_buffer.h"
#include "relay/relay_service.h"

namespace relay {

struct RelaySettings {
    // Each fetch from the origin; the bodies are bounded by the buffer's byte limit, and
    // playlists by kMostPlaylistBytes.
    platform::FetchOptions fetch;
    BufferLimits limits;
    // A TV that has had no connection open this long is gone: its relay ends.
    int goneMs = 10000;
    // Before its first connection a TV gets longer: the push itself takes seconds.
    int firstReaderMs = 30000;
    // Tries of one segment before it is skipped, and skipped segments in a row before the
    // relay gives up.
    int segmentAttempts = 3;
    int skippedInARowLimit = 4;
    // A live playlist with no new segment for this many target durations has stopped.
    int staleTargetDurations = 4;
    // Connections one relay serves at once; a new one ends the oldest.
    std::size_t readersPerRelay = 3;
    // Relays at once; a new one ends the oldest.
    std::size_t mostRelays = 4;
};

// The settings new relays take (tests shorten them). Set before startRelay, not during.
RelaySettings& relaySettings();

// Lines for the log (a skipped segment, a reader moved to the live edge); stderr unless set.
void setRelayLog(std::function<void(const std::string&)> log);

// What a channel's origin gave before the relay starts: the media playlist to follow (the
// chosen variant's, for a master playlist) at its final URL.
struct OriginPlan {
    std::string mediaUrl;
    HlsPlaylist media;
    std::string variant;   // "1280x720 2.1 Mbps", empty when the playlist says nothing
    std::string mimeType;  // video/mp2t, or video/mp4 for fMP4 segments
};
std::variant<OriginPlan, RelayFailure> planRelay(const std::string& playlistUrl,
                                                 const RelaySettings& settings);

// The head of every answer on a relay's path (GET, HEAD, with or without Range): a live
// stream of unknown length that ends when the connection closes, not seekable.
std::string relayResponseHead(std::string_view mimeType);

// A failed fetch in plain words: what ("the playlist") and why.
std::string describeFetchFailure(const platform::FetchResult& result, std::string_view what);
// The same with its kind (and the origin's status), for whoever tells it in other words.
RelayFailure fetchFailure(const platform::FetchResult& result, std::string_view what);

// Relays not ended yet.
std::size_t runningRelays();
// Waits for the threads of ended relays (tests, and before the program ends).
void waitForEndedRelays();

}  // namespace relay
