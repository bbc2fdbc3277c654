#include "discovery/interfaces.h"

#include <algorithm>
#include <string>

#include "common/ipv4.h"
#include "platform/adapters.h"

bool isLoopbackOrUnspecified(std::uint32_t address) {
    return (address >> 24) == 127 || (address >> 24) == 0;
}

std::vector<std::uint32_t> multicastInterfaces(const DiscoveryOptions& options) {
    if (options.multicastInterface != net::ANY_ADDRESS) return {options.multicastInterface};
    std::vector<std::uint32_t> out;
    platform::AdapterAddresses list;
    if (platform::readAdapterAddresses(&list) == platform::AdapterListStatus::Ok) {
        for (const auto& adapter : list.adapters) {
            for (const std::string& text : adapter) {
                std::uint32_t address = 0;
                if (!parseIpv4(text, &address) || isLoopbackOrUnspecified(address) ||
                    address == 0xFFFFFFFF ||
                    std::find(out.begin(), out.end(), address) != out.end()) {
                    continue;
                }
                out.push_back(address);
            }
        }
    }
    if (out.empty()) out.push_back(net::ANY_ADDRESS);
    return out;
}
