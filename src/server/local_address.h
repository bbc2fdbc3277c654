#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/adapters.h"

// This machine's LAN address, as receivers reach it: dotted-quad text, empty until chosen
// and when no adapter has a usable address. Written once at window creation, before the
// media server starts; read by the push action on the window thread.
inline constexpr std::size_t LOCAL_ADDRESS_CAPACITY = 16;
extern char localAddress[LOCAL_ADDRESS_CAPACITY];

namespace server {

// The first address, adapters and their addresses in list order, that a receiver could
// reach: not unparsable or 255.255.255.255, not 127.0.0.1, not link-local 169.254/16, not
// 0.0.0.0 (an adapter without an address).
std::optional<std::string> chooseLocalAddress(const platform::AdapterAddresses& list);

}  // namespace server

// Writes the chosen address into destination (capacity bytes, at least 16). Returns 0 when
// an address was written or none qualified (destination unchanged), 1 when the adapter list
// could not be read (destination unchanged).
int selectLocalAddress(char* destination, std::size_t capacity = LOCAL_ADDRESS_CAPACITY);

namespace server {

// The address by which a receiver at receiverAddress (dotted quad) reaches this machine: the
// source address the system chooses for traffic to it. On a machine on several networks the
// first adapter's address (localAddress) may lie on another network than the receiver's,
// and a URL with it would point the receiver at nothing. `fallback` when the receiver's
// address is not a dotted quad or no route leads to it.
std::string localAddressFacing(std::string_view receiverAddress, std::string_view fallback);

}  // namespace server
