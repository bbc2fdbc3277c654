#include "platform/socket.h"

#include <cstdio>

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

bool parseIpv4(std::string_view text, std::uint32_t* address) {
    std::uint32_t result = 0;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
        std::size_t digits = 0;
        std::uint32_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) {
            value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || value > 255) return false;
        result = (result << 8) | value;
    }
    if (i != text.size()) return false;
    if (address) *address = result;
    return true;
}

std::string formatIpv4(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xff, (address >> 16) & 0xff,
                  (address >> 8) & 0xff, address & 0xff);
    return text;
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
