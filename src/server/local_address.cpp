#include "server/local_address.h"

#include <cstdint>

#include "common/text.h"
#include "platform/socket.h"

char localAddress[LOCAL_ADDRESS_CAPACITY] = {};

namespace server {
namespace {

// Four decimal parts of 0 to 255, nothing before or after; host byte order.
std::optional<std::uint32_t> parseDottedQuad(const std::string& text) {
    std::uint32_t address = 0;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
        const std::size_t start = i;
        std::uint32_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
            ++i;
        }
        if (i == start || value > 255) return std::nullopt;
        address = (address << 8) | value;
    }
    if (i != text.size()) return std::nullopt;
    return address;
}

bool reachable(std::uint32_t address) {
    return address != 0xFFFFFFFFu && address != 0x7F000001u &&
           (address & 0xFFFF0000u) != 0xA9FE0000u && address != 0;
}

}  // namespace

std::optional<std::string> chooseLocalAddress(const platform::AdapterAddresses& list) {
    for (const auto& adapter : list.adapters) {
        for (const auto& text : adapter) {
            const auto address = parseDottedQuad(text);
            if (address && reachable(*address)) return text;
        }
    }
    return std::nullopt;
}

std::string localAddressFacing(std::string_view receiverAddress, std::string_view fallback) {
    std::uint32_t receiver = 0;
    if (!net::parseIpv4(receiverAddress, &receiver) || receiver == 0) return std::string(fallback);
    net::NetworkingScope networking;
    if (!networking.ok()) return std::string(fallback);
    // Connecting a datagram socket sends nothing; it only asks the routing table.
    net::Socket probe = net::Socket::udp();
    net::Endpoint local;
    if (!probe.valid() || probe.connect({receiver, 9}, 0) != net::NetError::None ||
        probe.localAddress(&local) != net::NetError::None || local.address == 0) {
        return std::string(fallback);
    }
    return net::formatIpv4(local.address);
}

}  // namespace server

int selectLocalAddress(char* destination, std::size_t capacity) {
    platform::AdapterAddresses list;
    if (platform::readAdapterAddresses(&list) != platform::AdapterListStatus::Ok) return 1;
    if (const auto chosen = server::chooseLocalAddress(list))
        copyCut(destination, capacity, *chosen);
    return 0;
}
