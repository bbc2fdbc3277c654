/*
 * Keeps test networking on loopback. A free port is found by binding to port 0 and reading back
 * the port the system chose. The same approach gives a TCP listener on such a port, discovery
 * options pointed at such ports, and endpoint text.
 */
#include "support/loopback.h"

#include "common/ipv4.h"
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

std::uint16_t listenOnFreePort(net::Socket& listener, std::uint32_t address, bool reuseAddress) {
    listener = net::Socket::tcp();
    net::Endpoint at;
    if (!listener.valid() || listener.bind({address, 0}, reuseAddress) != net::NetError::None ||
        listener.listen() != net::NetError::None ||
        listener.localAddress(&at) != net::NetError::None) {
        // Any failing step returns 0, and listener keeps whatever socket was assigned to it.
        return 0;
    }
    return at.port;
}

void routeToLoopback(DiscoveryOptions& o) {
    o.ssdpTarget = {net::LOOPBACK_ADDRESS, freePort(true)};
    o.ssdpListenPort = freePort(true);
    o.mdnsTarget = {net::LOOPBACK_ADDRESS, freePort(true)};
    o.mdnsListenPort = freePort(true);
    o.multicastInterface = net::LOOPBACK_ADDRESS;
}

std::string formatEndpoint(const net::Endpoint& endpoint) {
    // Port 1900, for example, gives the address text followed by ":1900".
    return formatIpv4(endpoint.address) + ":" + std::to_string(endpoint.port);
}

}  // namespace loopback
