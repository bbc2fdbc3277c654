#pragma once

#include <cstdint>
#include <string>

#include "discovery/options.h"

namespace loopback {

// A loopback port that was free a moment ago (bound and released). For TCP it is also a port
// where nothing listens, so a connect to it is refused.
std::uint16_t freePort(bool udp);

// Makes listener a TCP socket listening on address (host byte order) at a free port. Returns
// the port, or 0 when it could not listen.
std::uint16_t listenOnFreePort(net::Socket& listener, std::uint32_t address = net::LOOPBACK_ADDRESS,
                               bool reuseAddress = false);

// Points every discovery socket at loopback on free ports: queries, listeners and the
// multicast interface. Nothing leaves this machine.
void routeToLoopback(DiscoveryOptions& options);

// "a.b.c.d:port", as a Host header names an endpoint.
std::string formatEndpoint(const net::Endpoint& endpoint);

}  // namespace loopback
