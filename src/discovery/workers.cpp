#include "discovery/workers.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "common/deadline.h"
#include "common/ipv4.h"
#include "common/texts.h"
#include "common/utf.h"
#include "discovery/description.h"
#include "discovery/description_worker.h"
#include "discovery/interfaces.h"
#include "discovery/mdns.h"
#include "discovery/ssdp.h"
#include "ui/device_line.h"

namespace {

constexpr std::size_t SEARCH_BUFFER = 1024;
constexpr std::size_t LISTEN_BUFFER = 700;
// The largest mDNS message (RFC 6762): replies of responders that answer with many records
// are larger than 1024 bytes, and a cut message loses the records at its end.
constexpr std::size_t MDNS_BUFFER = 9000;

// A receive failure other than a time-out returns at once; pausing keeps such a loop from
// spinning until its window ends.
void pauseAfterFailure(const net::IoResult& r) {
    if (r.error != net::NetError::TimedOut && r.error != net::NetError::WouldBlock) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Receives datagrams until the window has ended, handing each to handle(data, n, from).
// Before each receive, tick(ms since the window began) may send what is due; it returns false
// to end the window there.
template <typename Tick, typename Handle>
void receiveForWindow(net::Socket& socket, char* buffer, std::size_t capacity, int windowMs,
                      bool stopOnFailure, Tick&& tick, Handle&& handle) {
    const Deadline window = Deadline::in(windowMs);
    while (!window.expired()) {
        if (!tick(windowMs - window.msLeft())) return;
        std::fill(buffer, buffer + capacity + 1, 0);
        net::Endpoint from{};
        const net::IoResult r = socket.receiveFrom(buffer, capacity, &from);
        if (!r.ok()) {
            const bool timedOut =
                r.error == net::NetError::TimedOut || r.error == net::NetError::WouldBlock;
            if (stopOnFailure && !timedOut) return;
            pauseAfterFailure(r);
            continue;
        }
        // The buffer has one byte more than a receive may fill, so the text always ends.
        buffer[r.bytes] = '\0';
        handle(buffer, r.bytes, from);
    }
}

// Sends a worker's queries: the first round at once, the others intervalMs apart, each round
// on every interface.
class QueryRounds {
  public:
    QueryRounds(net::Socket& socket, const DiscoveryOptions& options,
                std::vector<std::string_view> queries, net::Endpoint target, int intervalMs)
        : socket_(socket),
          options_(options),
          queries_(std::move(queries)),
          target_(target),
          intervalMs_(intervalMs),
          interfaces_(multicastInterfaces(options)) {}

    // Sends the rounds due by `elapsed`. False when the first round could not go out at all.
    bool sendDue(long long elapsed) {
        while (sent_ < std::max(options_.queryRepeats, 1) &&
               elapsed >= static_cast<long long>(sent_) * intervalMs_) {
            bool any = false;
            for (const std::uint32_t address : interfaces_) {
                if (address != net::ANY_ADDRESS) socket_.setMulticastInterface(address);
                for (const std::string_view q : queries_) {
                    any |= socket_.sendTo(q.data(), q.size(), target_).ok();
                }
            }
            if (sent_++ == 0 && !any) return false;
        }
        return true;
    }

  private:
    net::Socket& socket_;
    const DiscoveryOptions& options_;
    std::vector<std::string_view> queries_;
    net::Endpoint target_;
    int intervalMs_;
    std::vector<std::uint32_t> interfaces_;
    int sent_ = 0;
};

// Group membership on every interface; true when at least one join succeeded.
bool joinOnEveryInterface(net::Socket& socket, std::uint32_t group,
                          const DiscoveryOptions& options) {
    bool joined = false;
    for (const std::uint32_t address : multicastInterfaces(options)) {
        joined |= socket.joinMulticast(group, address) == net::NetError::None;
    }
    return joined;
}

// A socket bound to port on every address and in the group on every interface, its receives
// bounded; not valid() when any step fails. Bound before it joins: Winsock refuses
// membership on an unbound socket.
net::Socket openGroupListener(std::uint16_t port, std::uint32_t group,
                              const DiscoveryOptions& options) {
    net::Socket socket = options.hooks.openUdp();
    if (!socket.valid()) return socket;
    if (socket.bind({net::ANY_ADDRESS, port}, true) != net::NetError::None ||
        !joinOnEveryInterface(socket, group, options)) {
        return net::Socket();
    }
    // Without a time-out a quiet network would keep the worker in its receive for good.
    socket.setReceiveTimeout(options.receiveTimeoutMs);
    return socket;
}

// The listed receiver at the reply's address takes the reply's name, the receiver's own now.
// True when a line holds that address.
bool renameListedReceiver(ui::Ui& ui, const MdnsReceiver& found, const std::u16string& name,
                          const decltype(DiscoveryOptions::refreshed)& refreshed) {
    for (const RecordRef& record : ui.deviceRecords()) {
        if (!record || record->kind() != DEVICE_KIND_WHISPERPLAY || record->hostPort() != found.displayText) {
            continue;
        }
        if (!name.empty() && record->friendlyName() != name) {
            record->setFriendlyName(name);
            ui.renameDevice(record.get(), ui::deviceLine(found.displayText, name));
            if (refreshed) refreshed(record, found.displayText);
        }
        return true;
    }
    return false;
}

// A receiver takes a new port each time it starts: one listed at the reply's address under
// the reply's name, but on another port, is the same receiver, moved. Its record and line
// follow it. True when one moved.
bool moveListedReceiver(ui::Ui& ui, const MdnsReceiver& found, const std::u16string& name,
                        const decltype(DiscoveryOptions::refreshed)& refreshed) {
    if (name.empty() || found.port <= 0) return false;
    for (const RecordRef& record : ui.deviceRecords()) {
        if (!record || record->kind() != DEVICE_KIND_WHISPERPLAY || record->ipAddress() != found.address ||
            record->friendlyName() != name || record->hostPort() == found.displayText) {
            continue;
        }
        const std::string previous = record->hostPort();
        record->setHostPort(found.displayText);
        record->setPort(found.port);
        ui.renameDevice(record.get(), ui::deviceLine(found.displayText, name));
        if (refreshed) refreshed(record, previous);
        return true;
    }
    return false;
}

}  // namespace

bool handleSsdpDatagram(const char* data, std::size_t n, LastSeen& lastSeen, ui::Ui& ui,
                        WorkerGroup& group, const DiscoveryOptions& options,
                        const net::Endpoint* from) {
    const auto location = readSsdpDatagram(data, n);
    if (!location) return false;
    std::uint32_t named = 0;
    if (from != nullptr && !isLoopbackOrUnspecified(from->address) &&
        parseIpv4(splitHostPort(location->hostPort).address, &named) &&
        isLoopbackOrUnspecified(named)) {
        return false;
    }
    if (lastSeen.seenOrRemember(location->hostPort)) return false;
    RecordRef record = RecordRef::adopt(DeviceRecord::create());
    record->setHostPort(location->hostPort);
    record->setKind(DEVICE_KIND_AVTRANSPORT);
    record->setDescriptionPath(location->descriptionPath);
    // Find and add in one step: two workers hearing the same renderer list it once.
    if (ui.addDeviceIfAbsent(location->hostPort, record.get()) < 0) return false;
    describeWhenPossible(record, ui, options, group);
    return true;
}

void ssdpSearchWorker(ui::Ui& ui, WorkerGroup& group, const DiscoveryOptions& options) {
    {
        LibraryHold library(options.hooks);
        if (!library.ok()) {
            ui.messageBox({texts::kNetworkStartupFailed, std::nullopt, ui::Owner::None});
        } else {
            net::Socket socket = options.hooks.openUdp();
            if (!socket.valid()) {
                ui.messageBox({texts::kSocketCreationFailed, std::nullopt, ui::Owner::None});
            } else {
                socket.setReceiveTimeout(options.receiveTimeoutMs);
                // The search goes out a few times on every interface; whether a send works
                // does not matter (a renderer may still announce itself to the listen worker).
                QueryRounds rounds(socket, options, {MSEARCH_REQUEST}, options.ssdpTarget,
                                   options.ssdpQueryIntervalMs);
                LastSeen lastSeen;
                char buffer[SEARCH_BUFFER + 1];
                receiveForWindow(
                    socket, buffer, SEARCH_BUFFER, options.searchWindowMs, false,
                    [&](long long elapsed) {
                        rounds.sendDue(elapsed);
                        return !options.enoughFound();
                    },
                    [&](const char* data, std::size_t n, const net::Endpoint& from) {
                        handleSsdpDatagram(data, n, lastSeen, ui, group, options, &from);
                    });
            }
        }
    }
    // Search comes back however the worker ended, so a failed start-up leaves no dead button.
    ui.enableSearch(true);
}

void ssdpListenWorker(ui::Ui& ui, WorkerGroup& group, const DiscoveryOptions& options) {
    LibraryHold library(options.hooks);
    if (!library.ok()) return;
    net::Socket socket = openGroupListener(options.ssdpListenPort, options.ssdpGroup, options);
    if (!socket.valid()) return;
    LastSeen lastSeen;
    char buffer[LISTEN_BUFFER + 1];
    receiveForWindow(
        socket, buffer, LISTEN_BUFFER, options.listenWindowMs, false,
        [&](long long) { return !options.enoughFound(); },
        [&](const char* data, std::size_t n, const net::Endpoint& from) {
            handleSsdpDatagram(data, n, lastSeen, ui, group, options, &from);
        });
}

void mdnsSearchWorker(ui::Ui& ui, const DiscoveryOptions& options) {
    LibraryHold library(options.hooks);
    if (!library.ok()) return;
    net::Socket socket = openGroupListener(options.mdnsListenPort, options.mdnsGroup, options);
    if (!socket.valid()) return;
    // Standard responders answer only the PTR browse; receivers they announce are found too.
    const auto text = [](const auto& bytes) {
        return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    QueryRounds rounds(socket, options, {text(MDNS_QUERY), text(MDNS_PTR_QUERY)},
                       options.mdnsTarget, options.mdnsQueryIntervalMs);

    LastSeen lastSeen;
    char buffer[MDNS_BUFFER + 1];
    receiveForWindow(
        socket, buffer, MDNS_BUFFER, options.mdnsWindowMs, true,
        [&](long long elapsed) { return rounds.sendDue(elapsed) && !options.enoughFound(); },
        [&](const char* data, std::size_t n, const net::Endpoint& from) {
            handleMdnsDatagram(reinterpret_cast<const std::uint8_t*>(data), n, lastSeen, ui, &from,
                               options.refreshed);
        });
}

bool handleMdnsDatagram(const std::uint8_t* data, std::size_t n, LastSeen& lastSeen, ui::Ui& ui,
                        const net::Endpoint* from,
                        const decltype(DiscoveryOptions::refreshed)& refreshed) {
    const auto found = readMdnsReply(data, n);
    if (!found) return false;
    std::uint32_t named = 0;
    if (from != nullptr && !isLoopbackOrUnspecified(from->address) &&
        parseIpv4(found->address, &named) && isLoopbackOrUnspecified(named)) {
        return false;
    }
    const std::u16string name = utf8ToUtf16(found->name);
    if (lastSeen.seenOrRemember(found->displayText)) {
        // A reply cut short may have left the receiver without its name; a whole one names it.
        renameListedReceiver(ui, *found, name, refreshed);
        return false;
    }
    if (renameListedReceiver(ui, *found, name, refreshed) || moveListedReceiver(ui, *found, name, refreshed)) {
        return false;
    }
    RecordRef record = RecordRef::adopt(DeviceRecord::create());
    record->setHostPort(found->displayText);
    record->setIpAddress(found->address);
    record->setPort(found->port);
    record->setFriendlyName(name);
    record->setKind(DEVICE_KIND_WHISPERPLAY);
    if (ui.addDeviceIfAbsent(ui::deviceLine(found->displayText, name), record.get()) >= 0) {
        return true;
    }
    // Another worker listed it first, perhaps from a reply without the name.
    renameListedReceiver(ui, *found, name, refreshed);
    return false;
}
