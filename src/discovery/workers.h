#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/device_record.h"
#include "platform/socket.h"
#include "ui/ui.h"

// The Search command and the discovery workers.

// Where the workers' threads go. The program detaches them (it lives until its window
// closes, and the workers end on their own within seconds); tests keep them joinable so that
// nothing a worker uses is destroyed while it runs.
class WorkerGroup {
  public:
    enum class Mode { Joinable, Detached };
    explicit WorkerGroup(Mode mode = Mode::Joinable) : mode_(mode) {}
    ~WorkerGroup() { joinAll(); }
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;

    // False when no thread could be started for it (the work is dropped).
    bool start(std::function<void()> work);
    // Waits for every thread started so far, and for those they start meanwhile.
    void joinAll();

  private:
    Mode mode_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

// What the workers need from the socket library; tests replace these to make start-up or
// socket creation fail.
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
};

// Search (command 104): destroys the icons of the listed records, empties the device list,
// disables Search and starts the workers. Search comes back when the search worker ends.
void startSearch(ui::Ui& ui, WorkerGroup& group, const DiscoveryOptions& options = {});
// The program's Search: its workers run detached, with the default windows and addresses.
void startSearch(ui::Ui& ui);

// Starts ssdpSearchWorker, ssdpListenWorker and mdnsSearchWorker, in that order.
void startDiscovery(ui::Ui& ui, WorkerGroup& group, const DiscoveryOptions& options = {});

// The workers. The SSDP workers start a description worker in the group for each new
// renderer; at most 16 run at once, and up to 256 more renderers wait for one of them (a
// renderer heard beyond that is listed without its description). Search drops the waiting
// ones of the search before.
void ssdpSearchWorker(ui::Ui& ui, WorkerGroup& group, const DiscoveryOptions& options = {});
void ssdpListenWorker(ui::Ui& ui, WorkerGroup& group, const DiscoveryOptions& options = {});
void mdnsSearchWorker(ui::Ui& ui, const DiscoveryOptions& options = {});
void describeRendererWorker(RecordRef record, const DiscoveryOptions& options = {});
// How many description workers run now.
int descriptionWorkersRunning();

// The reply handling shared by both SSDP workers, for n received bytes: a new renderer gets
// a record and a line, and its description worker is started. Returns true when a device
// was added. A datagram from another machine whose LOCATION names this machine's loopback
// (or 0.0.0.0, which reaches it too) is ignored: a stranger on the LAN must not make the
// program send requests to services that only this machine can reach. `from` is the
// sender when known.
class LastSeen;
bool handleSsdpDatagram(const char* data, std::size_t n, LastSeen& lastSeen, ui::Ui& ui,
                        WorkerGroup& group, const DiscoveryOptions& options,
                        const net::Endpoint* from = nullptr);

// The mDNS worker's handling of n received bytes: a new receiver gets a record and a line.
// Returns true when a device was added. As for SSDP, a reply from another machine whose
// address record names this machine's loopback (or 0.0.0.0) is ignored.
bool handleMdnsDatagram(const std::uint8_t* data, std::size_t n, LastSeen& lastSeen, ui::Ui& ui,
                        const net::Endpoint* from = nullptr);

// The interfaces the workers join the groups on and send their queries from: the one of the
// options, else every IPv4 interface with an address a receiver could reach (not loopback,
// not 0.0.0.0); ANY_ADDRESS alone when there is none or the list cannot be read.
std::vector<std::uint32_t> multicastInterfaces(const DiscoveryOptions& options);
