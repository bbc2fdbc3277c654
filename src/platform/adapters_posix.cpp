#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include "platform/adapters.h"

namespace platform {

AdapterListStatus readAdapterAddresses(AdapterAddresses* out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return AdapterListStatus::Failed;
    // getifaddrs lists one entry per address; entries of one interface share its name.
    std::vector<std::string> names;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_name == nullptr || (it->ifa_flags & IFF_UP) == 0) continue;
        std::size_t index = 0;
        while (index < names.size() && names[index] != it->ifa_name) ++index;
        if (index == names.size()) {
            names.emplace_back(it->ifa_name);
            out->adapters.emplace_back();
        }
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        sockaddr_in address;
        std::memcpy(&address, it->ifa_addr, sizeof address);
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr) {
            out->adapters[index].emplace_back(text);
        }
    }
    freeifaddrs(list);
    // Like the Windows list, which holds no loopback adapter and fails when it is empty.
    if (out->adapters.empty()) return AdapterListStatus::Failed;
    for (auto& addresses : out->adapters) {
        if (addresses.empty()) addresses.emplace_back("0.0.0.0");
    }
    return AdapterListStatus::Ok;
}

}  // namespace platform
