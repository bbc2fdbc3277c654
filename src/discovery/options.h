#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/device_record.h"
#include "platform/socket.h"

// What the discovery workers need from the socket library; tests replace these to make
// start-up or socket creation fail.
struct NetworkHooks {
    std::function<bool()> startLibrary = net::startNetworking;
    std::function<void()> stopLibrary = net::stopNetworking;
    std::function<net::Socket()> openUdp = [] { return net::Socket::udp(); };
};

struct DiscoveryOptions {
    // Time windows of the three workers.
    int searchWindowMs = 5000;
    int listenWindowMs = 10000;
    int mdnsWindowMs = 5000;
    // Each receive waits at most this long, so every window is tested on time.
    int receiveTimeoutMs = 500;

    // The groups the listeners join, where the queries go and where the listeners listen.
    // Tests send the queries to fake peers on loopback instead of the groups.
    std::uint32_t ssdpGroup = 0xEFFFFFFA;        // 239.255.255.250
    net::Endpoint ssdpTarget{0xEFFFFFFA, 1900};  // 239.255.255.250:1900
    std::uint16_t ssdpListenPort = 1900;
    std::uint32_t mdnsGroup = 0xE00000FB;        // 224.0.0.251
    net::Endpoint mdnsTarget{0xE00000FB, 5353};  // 224.0.0.251:5353
    std::uint16_t mdnsListenPort = 5353;
    // Interface for group membership and outgoing queries. ANY_ADDRESS: every IPv4
    // interface of the machine (a renderer may sit on any of them), or where the system
    // routes the group when the interfaces cannot be listed.
    std::uint32_t multicastInterface = net::ANY_ADDRESS;

    // The M-SEARCH and the mDNS queries go out this many times, this far apart, within their
    // windows: on a network that loses a third of its packets in each direction, one round
    // finds a device only about half the time, and ten rounds miss it about once in a
    // thousand searches. The searches end by 2.25 s, so that replies delayed by MX:3 still
    // come inside the 5 s window; mDNS responders answer at once, so those rounds spread
    // over 4 s.
    int queryRepeats = 10;
    int ssdpQueryIntervalMs = 250;
    int mdnsQueryIntervalMs = 450;

    // The description worker's bounds.
    int connectTimeoutMs = 3000;
    int httpReceiveTimeoutMs = 3000;  // one receive
    int httpResponseTimeMs = 8000;    // one whole response
    std::size_t maxDescriptionBytes = 512 * 1024;
    std::size_t maxIconBytes = 1024 * 1024;

    NetworkHooks hooks;

    // Runs in the description worker once a renderer's description is in its record (after
    // its icon): the program asks the renderer what it plays here, so that a push finds the
    // answer waiting.
    std::function<void(const RecordRef&)> described;

    // Runs in the mDNS worker when a reply renamed a receiver the list already held (listed
    // from memory before the reply came, or first heard cut short), or moved one to the port
    // it now answers on: the record as it is now, and the "IP:PORT" it was listed at.
    std::function<void(const RecordRef&, const std::string& previousHostPort)> refreshed;

    // Ends the windows early once it says enough has been found; it is asked before each
    // receive (so within receiveTimeoutMs), from the workers' threads at once. Empty: every
    // window runs its whole length, as the window's Search does.
    std::function<bool()> enough;
    bool enoughFound() const { return enough && enough(); }
};

// Holds one start of the socket library taken through the hooks: each worker takes its own
// and releases it when it ends.
class LibraryHold {
  public:
    explicit LibraryHold(const NetworkHooks& hooks) : hooks_(hooks), ok_(hooks.startLibrary()) {}
    ~LibraryHold() {
        if (ok_) hooks_.stopLibrary();
    }
    LibraryHold(const LibraryHold&) = delete;
    LibraryHold& operator=(const LibraryHold&) = delete;
    bool ok() const { return ok_; }

  private:
    const NetworkHooks& hooks_;
    bool ok_;
};
