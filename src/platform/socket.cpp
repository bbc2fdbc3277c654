#include "platform/socket.h"

// The platform-independent part of the socket seam: address text and error names.
namespace net {

const char* toString(NetError error) {
    switch (error) {
        case NetError::None:
            return "none";
        case NetError::LibraryUnavailable:
            return "socket library unavailable";
        case NetError::CreateFailed:
            return "socket creation failed";
        case NetError::InvalidSocket:
            return "invalid socket";
        case NetError::InvalidAddress:
            return "invalid address";
        case NetError::OptionFailed:
            return "socket option failed";
        case NetError::BindFailed:
            return "bind failed";
        case NetError::ListenFailed:
            return "listen failed";
        case NetError::AcceptFailed:
            return "accept failed";
        case NetError::ConnectRefused:
            return "connection refused";
        case NetError::ConnectFailed:
            return "connect failed";
        case NetError::TimedOut:
            return "timed out";
        case NetError::WouldBlock:
            return "would block";
        case NetError::Closed:
            return "connection closed";
        case NetError::SendFailed:
            return "send failed";
        case NetError::ReceiveFailed:
            return "receive failed";
        case NetError::MulticastJoinFailed:
            return "multicast join failed";
        case NetError::NameFailed:
            return "address lookup failed";
        case NetError::WaitFailed:
            return "wait failed";
    }
    return "unknown";
}

std::string formatEndpoint(const Endpoint& endpoint) {
    return formatIpv4(endpoint.address) + ":" + std::to_string(endpoint.port);
}

IoResult Socket::sendAll(const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        IoResult r = send(p + done, size - done);
        if (!r.ok()) return {r.error, done};
        if (r.bytes == 0) return {NetError::SendFailed, done};
        done += r.bytes;
    }
    return {NetError::None, done};
}

}  // namespace net
