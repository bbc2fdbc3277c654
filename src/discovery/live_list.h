#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "common/worker_group.h"
#include "discovery/options.h"
#include "discovery/ssdp_notify.h"
#include "ui/ui.h"

// The device list kept live after a search: renderers' SSDP announcements heard for as long
// as the program runs. ssdp:alive lists a renderer not listed yet (described as a search
// would); ssdp:byebye, or a max-age that runs out without a renewal, marks its line
// （离线）; its next alive takes the mark away.

// What one announcement does to the list; datagram is what carried it (an alive that names
// AVTransport lists a new renderer from it). now: whole seconds from any origin.
class LiveList {
  public:
    LiveList(ui::Ui& ui, WorkerGroup& describers, const DiscoveryOptions& options)
        : ui_(ui), describers_(describers), options_(options) {}
    void heard(const char* datagram, std::size_t n, const net::Endpoint* from, std::int64_t now);
    // Marks the devices whose max-age ran out by now.
    void tick(std::int64_t now);

  private:
    void mark(const std::string& hostPort, bool offline);

    ui::Ui& ui_;
    WorkerGroup& describers_;
    const DiscoveryOptions& options_;
    LiveDevices live_;
    std::map<std::string, std::string> hostPorts_;  // by uuid
};

// Listens until stop is set (each receive bounded by options.receiveTimeoutMs).
void liveListWorker(ui::Ui& ui, WorkerGroup& describers, const std::atomic<bool>& stop,
                    const DiscoveryOptions& options = {});
