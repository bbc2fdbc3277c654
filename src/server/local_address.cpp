/*
 * Finds the address receivers use to reach this machine. selectLocalAddress reads the adapter list
 * and copies the first reachable address that chooseLocalAddress finds into the caller's buffer.
 * localAddressFacing asks the routing table which source address leads to one particular receiver,
 * by connecting a UDP socket without sending anything.
 */
#include "server/local_address.h"

#include <cstdint>

#include "common/ipv4.h"
#include "common/text.h"
#include "platform/socket.h"

char localAddress[LOCAL_ADDRESS_CAPACITY] = {};

namespace server {
namespace {

bool reachable(std::uint32_t address) {
    return address != 0xFFFFFFFFu && address != 0x7F000001u &&
           (address & 0xFFFF0000u) != 0xA9FE0000u && address != 0;
}

}  // namespace

std::optional<std::string> chooseLocalAddress(const platform::AdapterAddresses& list) {
    for (const auto& adapter : list.adapters) {
        for (const auto& text : adapter) {
            std::uint32_t address = 0;
            if (parseIpv4(text, &address) && reachable(address)) return text;
        }
    }
    return std::nullopt;
}

std::string localAddressFacing(std::string_view receiverAddress, std::string_view fallback) {
    std::uint32_t receiver = 0;
    if (!parseIpv4(receiverAddress, &receiver) || receiver == 0) return std::string(fallback);
    net::NetworkingScope networking;
    if (!networking.ok()) return std::string(fallback);
    // Connecting a datagram socket sends nothing; it only asks the routing table.
    net::Socket probe = net::Socket::udp();
    net::Endpoint local;
    // The port only lets the connect complete. A local address of 0 means the system bound no
    // source.
    if (!probe.valid() || probe.connect({receiver, 9}, 0) != net::NetError::None ||
        probe.localAddress(&local) != net::NetError::None || local.address == 0) {
        return std::string(fallback);
    }
    return formatIpv4(local.address);
}

}  // namespace server

int selectLocalAddress(char* destination, std::size_t capacity) {
    platform::AdapterAddresses list;
    if (platform::readAdapterAddresses(&list) != platform::AdapterListStatus::Ok) return 1;
    // When no address qualifies, 0 is still returned and destination keeps what it held.
    if (const auto chosen = server::chooseLocalAddress(list))
        copyCut(destination, capacity, *chosen);
    return 0;
}
