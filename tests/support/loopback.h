#pragma once

#include <cstdint>

#include "discovery/workers.h"

namespace loopback {

// A loopback port that was free a moment ago (bound and released). For TCP it is also a port
// where nothing listens, so a connect to it is refused.
std::uint16_t freePort(bool udp);

// Points every discovery socket at loopback on free ports: queries, listeners and the
// multicast interface. Nothing leaves this machine.
void routeToLoopback(DiscoveryOptions& options);

}  // namespace loopback
