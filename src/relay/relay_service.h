#pragma once

// The live-channel relay as a push sees it: a TV that cannot play HLS is given one continuous
// stream that this program fetches from the channel's origin and serves itself.

#include <functional>
#include <string>
#include <string_view>
#include <variant>

class MediaSession;

namespace relay {

// What a running relay tells, from its own thread: keep the handler short.
struct RelayEvent {
    enum class Kind { Playing, Failed, Ended };
    Kind kind = Kind::Playing;
    std::string deviceKey;
    std::string channelName;  // UTF-8
    std::string variant;      // "1280x720 2.1 Mbps"; empty where the playlist says nothing
    std::string message;      // Failed: what went wrong, in plain words (UTF-8)
};
using RelayEvents = std::function<void(const RelayEvent&)>;

struct RelayRequest {
    std::string playlistUrl;  // UTF-8
    std::string channelName;  // UTF-8; names the served file, NAME.ts
    std::string deviceKey;    // the device the relay is for: a new relay for it ends the old one
    std::string host;         // the LAN address the TV reaches the media server on
    int port = 0;             // the media server's port
};

struct RelayStarted {
    std::string url;       // http://host:port/TOKEN/NAME.ts
    std::string mimeType;  // video/mp2t, or video/mp4 for fMP4 segments
    std::string variant;   // as in RelayEvent
};

// Reads the playlist (master playlists choose their variant) and registers the stream with
// the media server under a fresh token. Gives the URL for the TV, or a plain message why the
// channel cannot be relayed. Takes at most a few seconds: call it off the window thread.
std::variant<RelayStarted, std::string> startRelay(MediaSession& session,
                                                   const RelayRequest& request,
                                                   RelayEvents events);

// Ends the relay of one device (something else pushed to it, Stop), or every relay.
void endRelayFor(std::string_view deviceKey);
void endAllRelays();

// The DLNA content features of every relayed stream (its answer's contentFeatures.dlna.org):
// live, not seekable. The same text belongs in the pushed item's protocolInfo.
std::string relayContentFeatures();

// Whether url names an HLS playlist: by its path (.m3u8, .m3u), otherwise by what the origin
// answers (its type, or a body that begins #EXTM3U with HLS tags), asked within a few seconds.
bool originIsHls(const std::string& url);

}  // namespace relay
