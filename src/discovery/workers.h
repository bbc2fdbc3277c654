#pragma once

#include <cstddef>
#include <cstdint>

#include "common/worker_group.h"
#include "discovery/options.h"
#include "platform/socket.h"
#include "ui/ui.h"

// The discovery workers: each runs for its window and ends on its own.

// The SSDP workers start a description worker in the group for each new renderer
// (discovery/description_worker.h).
void ssdpSearchWorker(ui::Ui& ui, WorkerGroup& group, const DiscoveryOptions& options = {});
void ssdpListenWorker(ui::Ui& ui, WorkerGroup& group, const DiscoveryOptions& options = {});
void mdnsSearchWorker(ui::Ui& ui, const DiscoveryOptions& options = {});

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

// The mDNS worker's handling of n received bytes: a new receiver gets a record and a line
// ("address  name"). A reply about a receiver already listed at its address gives it the
// reply's name (its first reply came cut short, or it was listed from memory under an older
// name); a listed receiver of the same address and name on another port has moved to the
// reply's port, and its line moves with it. refreshed (when set) hears of both. Returns true
// when a device was added. As for SSDP, a reply from another machine whose address record
// names this machine's loopback (or 0.0.0.0) is ignored.
bool handleMdnsDatagram(const std::uint8_t* data, std::size_t n, LastSeen& lastSeen, ui::Ui& ui,
                        const net::Endpoint* from = nullptr,
                        const decltype(DiscoveryOptions::refreshed)& refreshed = {});
