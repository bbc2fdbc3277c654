#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "support/client_tools.h"

// A channel's origin for the relay's tests: an HTTP/1.1 server on loopback whose answers a
// test sets per path (or computes per request, for a live playlist that slides with time),
// and HLS media made by ffmpeg at test time.
namespace origin {

struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/octet-stream";
    std::string location;  // for redirects
};

class HlsOrigin {
  public:
    HlsOrigin();
    ~HlsOrigin();
    HlsOrigin(const HlsOrigin&) = delete;
    HlsOrigin& operator=(const HlsOrigin&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const;

    // A fixed answer for path (the part before any '?'); unknown paths get 404.
    void set(const std::string& path, Answer answer);
    // An answer computed at each request of path.
    void setDynamic(const std::string& path, std::function<Answer()> answer);
    // Paths requested so far, in order.
    std::vector<std::string> requested();

  private:
    void run();
    void serve(net::Socket connection);

    net::NetworkingScope networking_;
    net::Socket listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::function<Answer()>>> routes_;
    std::vector<std::string> requested_;
    std::thread thread_;
};

// HLS made by ffmpeg in folder: `seconds` of test video in 1 s segments. The playlist and
// the segment files keep ffmpeg's names (NAME.m3u8, NAME000.ts / NAME000.m4s and
// NAMEinit.mp4). extraArgs go before the output (-hls_key_info_file ...).
struct Made {
    bool ok = false;
    std::string error;
    std::string playlist;                // the .m3u8 text
    std::vector<std::string> segments;   // segment file names in order
    std::vector<std::string> bytes;      // their contents
    std::string init;                    // fMP4 init section, if any
};
Made makeHls(const clients::ScratchDir& folder, const std::string& name, int seconds, bool fmp4,
             const std::string& extraArgs = "");

// Serves every file of made under "/" + prefix + file name, and its playlist as
// prefix + name + ".m3u8".
void serveMade(HlsOrigin& origin, const std::string& prefix, const std::string& name,
               const Made& made);

// A live channel over made's segments, served under segmentPrefix + file name: the playlist
// at path names them relative to itself, in a window of four that slides by one segment a
// second from this call, and stops sliding once `freezeAfter` segments are out or at made's
// last segment (then the channel looks stalled, as a live origin that stops updating).
void serveLive(HlsOrigin& origin, const std::string& path, const std::string& segmentPrefix,
               const Made& made, std::size_t freezeAfter = static_cast<std::size_t>(-1));

// A read of a relay's stream: the head, then body bytes until `want` of them, the close or
// the time-out.
struct StreamRead {
    std::string head;
    std::string body;
    bool closed = false;  // the server closed the connection
};
StreamRead readStream(std::uint16_t port, const std::string& target, std::size_t want,
                      int timeoutMs, const std::string& extraHead = "",
                      const std::string& method = "GET");

// Whether body is whole segments of `segments` in order, without a gap or a repeat, starting
// anywhere; the last one may be cut short. *first and *count say which.
bool contiguousSegments(const std::string& body, const std::vector<std::string>& segments,
                        std::size_t* first, std::size_t* count);

}  // namespace origin
