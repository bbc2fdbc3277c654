#pragma once

#include <cstdint>
#include <vector>

#include "discovery/options.h"

// The interfaces the workers join the groups on and send their queries from: the one of the
// options, else every IPv4 interface with an address a receiver could reach (not loopback,
// not 0.0.0.0); ANY_ADDRESS alone when there is none or the list cannot be read.
std::vector<std::uint32_t> multicastInterfaces(const DiscoveryOptions& options);

// 127.x.x.x or 0.x.x.x (host byte order): addresses that reach this machine itself.
bool isLoopbackOrUnspecified(std::uint32_t address);
