#include "support/loopback.h"

#include "platform/socket.h"

namespace loopback {

std::uint16_t freePort(bool udp) {
    net::NetworkingScope scope;
    net::Socket s = udp ? net::Socket::udp() : net::Socket::tcp();
    net::Endpoint at;
    s.bind({net::LOOPBACK_ADDRESS, 0});
    s.localAddress(&at);
    return at.port;
}

void routeToLoopback(DiscoveryOptions& o) {
    o.ssdpTarget = {net::LOOPBACK_ADDRESS, freePort(true)};
    o.ssdpListenPort = freePort(true);
    o.mdnsTarget = {net::LOOPBACK_ADDRESS, freePort(true)};
    o.mdnsListenPort = freePort(true);
    o.multicastInterface = net::LOOPBACK_ADDRESS;
}

}  // namespace loopback
