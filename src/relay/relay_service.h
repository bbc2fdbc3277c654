#pragma once

// The live-channel relay as a push sees it: a TV that cannot play HLS is given one continuous
// stream that this program fetches from the channel's origin and serves itself.

#include <functional>
#include <string>
#include <string_view>
#include <variant>

class MediaSession;

namespace relay {

// What kind of fault refused or ended a relay. The English message beside it is for logs and
// the command line; the window tells each kind in its own words, so it never reads the text.
enum class FailureKind {
    Other,               // no thread, no random numbers: this machine, not the channel
    NotHttp,             // the address is not http or https
    NotHls,              // the origin answered something that is not an HLS playlist
    BadPlaylist,         // HLS, but nothing a TV could be given (no stream, byte ranges...)
    HttpStatus,          // the origin answered an error status (status says which)
    RedirectLoop,
    TooLarge,            // a playlist past the bound
    Unreachable,         // name not found, refused, no route
    TimedOut,
    FetchFailed,         // TLS, a broken answer
    SampleAes,           // SAMPLE-AES: DRM, not undone here
    UnknownEncryption,   // a method nobody knows, or one without a key
    KeyUnavailable,      // the AES-128 key could not be fetched
    KeyInvalid,          // a key that is not 16 bytes, or does not decrypt
    StoppedUpdating,     // a live playlist with no new segment for too long
    SegmentsFailing,     // segment after segment could not be fetched
};

struct RelayFailure {
    FailureKind kind = FailureKind::Other;
    int status = 0;       // HttpStatus: the origin's status code
    std::string message;  // plain English words
};

// What a running relay tells, from its own thread: keep the handler short.
struct RelayEvent {
    enum class Kind { Playing, Failed, Ended };
    Kind kind = Kind::Playing;
    std::string deviceKey;
    std::string channelName;  // UTF-8
    std::string variant;      // "1280x720 2.1 Mbps"; empty where the playlist says nothing
    std::string message;      // Failed: what went wrong, in plain words (UTF-8)
    FailureKind failure = FailureKind::Other;  // Failed: which kind of fault
    int status = 0;                            // Failed with HttpStatus: the code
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
// the media server under a fresh token. Gives the URL for the TV, or why the channel cannot
// be relayed. Takes at most a few seconds: call it off the window thread.
std::variant<RelayStarted, RelayFailure> startRelay(MediaSession& session,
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
