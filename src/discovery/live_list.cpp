#include "discovery/live_list.h"

#include <chrono>
#include <thread>

#include "common/kept_texts.h"
#include "discovery/description.h"
#include "discovery/interfaces.h"
#include "discovery/ssdp.h"
#include "discovery/workers.h"
#include "ui/device_line.h"

namespace {

std::string hostPortOf(const std::string& location) {
    const auto target = resolveUrl(location, UrlTarget{"0.0.0.0:80", "/"});
    return target ? target->hostPort : std::string();
}

}  // namespace

void LiveList::mark(const std::string& hostPort, bool offline) {
    for (const RecordRef& record : ui_.deviceRecords()) {
        if (!record || record->hostPort() != hostPort) continue;
        std::u16string name = ui::shownDeviceName(record->snapshot());
        if (record->friendlyName().empty()) name.clear();
        if (offline) name += texts::kOfflineMark;
        ui_.renameDevice(record.get(), ui::deviceLine(hostPort, name));
    }
}

void LiveList::heard(const char* datagram, std::size_t n, const net::Endpoint* from, std::int64_t now) {
    const auto notify = readSsdpNotify(std::string_view(datagram, n));
    if (!notify) return;
    if (notify->kind == SsdpNotify::Kind::Alive) hostPorts_[notify->uuid] = hostPortOf(notify->location);
    const std::string hostPort = hostPorts_[notify->uuid];
    switch (live_.apply(*notify, now)) {
        case LiveDevices::Change::Appeared: {
            // A new renderer is listed from an announcement that names AVTransport; one that
            // was marked gone has its mark taken away.
            LastSeen fresh;
            if (!handleSsdpDatagram(datagram, n, fresh, ui_, describers_, options_, from)) mark(hostPort, false);
            break;
        }
        case LiveDevices::Change::Renewed: {
            LastSeen fresh;
            handleSsdpDatagram(datagram, n, fresh, ui_, describers_, options_, from);
            break;
        }
        case LiveDevices::Change::Gone:
            if (!hostPort.empty()) mark(hostPort, true);
            break;
        case LiveDevices::Change::None:
            break;
    }
}

void LiveList::tick(std::int64_t now) {
    for (const std::string& uuid : live_.expire(now)) {
        const auto it = hostPorts_.find(uuid);
        if (it != hostPorts_.end() && !it->second.empty()) mark(it->second, true);
    }
}

void liveListWorker(ui::Ui& ui, WorkerGroup& describers, const std::atomic<bool>& stop,
                    const DiscoveryOptions& options) {
    LibraryHold library(options.hooks);
    if (!library.ok()) return;
    net::Socket socket = options.hooks.openUdp();
    if (!socket.valid() || socket.bind({net::ANY_ADDRESS, options.ssdpListenPort}, true) != net::NetError::None)
        return;
    bool joined = false;
    for (const std::uint32_t address : multicastInterfaces(options)) {
        joined |= socket.joinMulticast(options.ssdpGroup, address) == net::NetError::None;
    }
    if (!joined) return;
    socket.setReceiveTimeout(options.receiveTimeoutMs);
    LiveList list(ui, describers, options);
    const auto start = std::chrono::steady_clock::now();
    char buffer[2048];
    while (!stop) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
        list.tick(now);
        net::Endpoint from{};
        const net::IoResult r = socket.receiveFrom(buffer, sizeof buffer - 1, &from);
        if (!r.ok() && r.error != net::NetError::TimedOut && r.error != net::NetError::WouldBlock) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // no spinning on a failure
        }
        if (!r.ok() || r.bytes == 0) continue;
        buffer[r.bytes] = '\0';
        list.heard(buffer, r.bytes, &from, now);
    }
}
