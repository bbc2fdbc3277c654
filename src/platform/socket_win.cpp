// winsock2.h must come first: the other two build on its types.
#include <winsock2.h>
// (keep this order)
#include <mswsock.h>
#include <ws2tcpip.h>

#include <chrono>
#include <mutex>

#include "platform/socket.h"

namespace net {

namespace {

std::mutex libraryMutex;
int libraryUsers = 0;

SOCKET sock(std::intptr_t handle) {
    return static_cast<SOCKET>(handle);
}

sockaddr_in toSockaddr(const Endpoint& e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(e.address);
    a.sin_port = htons(e.port);
    return a;
}

Endpoint fromSockaddr(const sockaddr_in& a) {
    return Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

NetError ioError(int err, NetError fallback) {
    switch (err) {
        case WSAETIMEDOUT:
            return NetError::TimedOut;
        case WSAEWOULDBLOCK:
            return NetError::WouldBlock;
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case WSAESHUTDOWN:
            return NetError::Closed;
        default:
            return fallback;
    }
}

NetError setTimeout(SOCKET s, int option, int milliseconds) {
    DWORD v = static_cast<DWORD>(milliseconds < 0 ? 0 : milliseconds);
    if (setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&v), sizeof v) != 0) {
        return NetError::OptionFailed;
    }
    return NetError::None;
}

// One select on one socket; timeoutMs 0 only looks. select rather than WSAPoll: WSAPoll does
// not report a failed non-blocking connect.
int selectOnce(SOCKET s, bool writable, bool withExcept, int timeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    fd_set except;
    FD_ZERO(&except);
    FD_SET(s, &except);
    fd_set* exceptSet = withExcept ? &except : nullptr;
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    return writable ? select(0, nullptr, &set, exceptSet, &tv)
                    : select(0, &set, nullptr, exceptSet, &tv);
}

NetError selectResult(int r) {
    if (r > 0) return NetError::None;
    if (r == 0) return NetError::TimedOut;
    return NetError::WaitFailed;
}

// A connected or listening socket is waited on for reading or writing alone: Windows reports a
// reset or a closed peer as readable, and the next send fails. The except set is left out on
// purpose: under Wine 8 a select that waits with a time-out on a socket in the except set, with
// other threads selecting too, can abort the wineserver (an assertion in its poll completion),
// which takes every program of the prefix down with it.
NetError waitFor(SOCKET s, bool writable, int timeoutMs) {
    if (s == INVALID_SOCKET) return NetError::InvalidSocket;
    if (timeoutMs < 0) timeoutMs = 0;
    return selectResult(selectOnce(s, writable, false, timeoutMs));
}

// A connect that fails shows only in the except set, so this wait needs it; it looks with
// zero time-outs and sleeps between looks (1 ms growing to 16 ms) rather than let select wait.
NetError waitForConnect(SOCKET s, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    DWORD pause = 1;
    for (;;) {
        const int r = selectOnce(s, true, true, 0);
        if (r != 0) return selectResult(r);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return NetError::TimedOut;
        Sleep(pause < static_cast<DWORD>(left) ? pause : static_cast<DWORD>(left));
        if (pause < 16) pause *= 2;
    }
}

Socket::Handle openSocket(int type, int protocol, NetError* error) {
    SOCKET s = ::socket(AF_INET, type, protocol);
    if (s == INVALID_SOCKET) {
        if (error) *error = NetError::CreateFailed;
        return Socket::INVALID;
    }
    if (type == SOCK_DGRAM) {
        // Without this, an ICMP port-unreachable for an earlier datagram makes the next
        // receive fail with a reset, which would end a listener early.
        BOOL off = FALSE;
        DWORD returned = 0;
        WSAIoctl(s, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &returned, nullptr, nullptr);
    }
    if (error) *error = NetError::None;
    return static_cast<Socket::Handle>(s);
}

}  // namespace

bool startNetworking() {
    std::lock_guard<std::mutex> lock(libraryMutex);
    if (libraryUsers == 0) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    }
    ++libraryUsers;
    return true;
}

void stopNetworking() {
    std::lock_guard<std::mutex> lock(libraryMutex);
    if (libraryUsers == 0) return;
    if (--libraryUsers == 0) WSACleanup();
}

int networkingUsers() {
    std::lock_guard<std::mutex> lock(libraryMutex);
    return libraryUsers;
}

Socket::~Socket() {
    close();
}

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_), nonBlocking_(other.nonBlocking_) {
    other.handle_ = INVALID;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        nonBlocking_ = other.nonBlocking_;
        other.handle_ = INVALID;
    }
    return *this;
}

void Socket::close() {
    if (handle_ != INVALID) {
        closesocket(sock(handle_));
        handle_ = INVALID;
    }
    nonBlocking_ = false;
}

Socket Socket::udp(NetError* error) {
    return Socket(openSocket(SOCK_DGRAM, IPPROTO_UDP, error));
}

Socket Socket::tcp(NetError* error) {
    return Socket(openSocket(SOCK_STREAM, IPPROTO_TCP, error));
}

NetError Socket::bind(const Endpoint& local, bool reuseAddress) {
    if (!valid()) return NetError::InvalidSocket;
    if (reuseAddress) {
        BOOL on = TRUE;
        if (setsockopt(sock(handle_), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                       sizeof on) != 0) {
            return NetError::OptionFailed;
        }
    }
    sockaddr_in a = toSockaddr(local);
    if (::bind(sock(handle_), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        return NetError::BindFailed;
    }
    return NetError::None;
}

NetError Socket::bindListener(const Endpoint& local) {
    if (!valid()) return NetError::InvalidSocket;
    // Windows binds over TIME_WAIT without help; exclusive use keeps another program's
    // SO_REUSEADDR socket from sharing the port. Where the option is missing, a plain bind
    // still fails on a port that a listener holds.
    BOOL on = TRUE;
    setsockopt(sock(handle_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
    return bind(local, false);
}

NetError Socket::listen(int backlog) {
    if (!valid()) return NetError::InvalidSocket;
    return ::listen(sock(handle_), backlog) == 0 ? NetError::None : NetError::ListenFailed;
}

NetError Socket::accept(Socket* connection, Endpoint* peer) {
    if (!valid()) return NetError::InvalidSocket;
    sockaddr_in a{};
    int len = sizeof a;
    SOCKET s = ::accept(sock(handle_), reinterpret_cast<sockaddr*>(&a), &len);
    if (s == INVALID_SOCKET) return ioError(WSAGetLastError(), NetError::AcceptFailed);
    // An accepted socket inherits the listener's non-blocking mode; start it blocking.
    u_long off = 0;
    ioctlsocket(s, FIONBIO, &off);
    *connection = Socket(static_cast<Handle>(s));
    if (peer) *peer = fromSockaddr(a);
    return NetError::None;
}

NetError Socket::connect(const Endpoint& remote, int timeoutMs) {
    if (!valid()) return NetError::InvalidSocket;
    const bool wasNonBlocking = nonBlocking_;
    if (setNonBlocking(true) != NetError::None) return NetError::OptionFailed;
    sockaddr_in a = toSockaddr(remote);
    NetError result = NetError::None;
    if (::connect(sock(handle_), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        int err = WSAGetLastError();
        if (err == WSAEWOULDBLOCK || err == WSAEINPROGRESS) {
            result = waitForConnect(sock(handle_), timeoutMs);
            if (result == NetError::None) {
                int soError = 0;
                int len = sizeof soError;
                if (getsockopt(sock(handle_), SOL_SOCKET, SO_ERROR,
                               reinterpret_cast<char*>(&soError), &len) != 0) {
                    result = NetError::ConnectFailed;
                } else if (soError == WSAECONNREFUSED) {
                    result = NetError::ConnectRefused;
                } else if (soError != 0) {
                    result = NetError::ConnectFailed;
                }
            } else if (result == NetError::WaitFailed) {
                result = NetError::ConnectFailed;
            }
        } else {
            result = err == WSAECONNREFUSED ? NetError::ConnectRefused : NetError::ConnectFailed;
        }
    }
    if (setNonBlocking(wasNonBlocking) != NetError::None && result == NetError::None) {
        result = NetError::OptionFailed;
    }
    return result;
}

NetError Socket::setReceiveTimeout(int milliseconds) {
    if (!valid()) return NetError::InvalidSocket;
    return setTimeout(sock(handle_), SO_RCVTIMEO, milliseconds);
}

NetError Socket::setSendTimeout(int milliseconds) {
    if (!valid()) return NetError::InvalidSocket;
    return setTimeout(sock(handle_), SO_SNDTIMEO, milliseconds);
}

NetError Socket::setNonBlocking(bool nonBlocking) {
    if (!valid()) return NetError::InvalidSocket;
    u_long v = nonBlocking ? 1 : 0;
    if (ioctlsocket(sock(handle_), FIONBIO, &v) != 0) return NetError::OptionFailed;
    nonBlocking_ = nonBlocking;
    return NetError::None;
}

NetError Socket::setNoDelay(bool noDelay) {
    if (!valid()) return NetError::InvalidSocket;
    BOOL v = noDelay ? TRUE : FALSE;
    if (setsockopt(sock(handle_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v),
                   sizeof v) != 0) {
        return NetError::OptionFailed;
    }
    return NetError::None;
}

NetError Socket::joinMulticast(std::uint32_t group, std::uint32_t interfaceAddress) {
    if (!valid()) return NetError::InvalidSocket;
    ip_mreq m{};
    m.imr_multiaddr.s_addr = htonl(group);
    m.imr_interface.s_addr = htonl(interfaceAddress);
    if (setsockopt(sock(handle_), IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&m),
                   sizeof m) != 0) {
        return NetError::MulticastJoinFailed;
    }
    return NetError::None;
}

NetError Socket::setMulticastInterface(std::uint32_t interfaceAddress) {
    if (!valid()) return NetError::InvalidSocket;
    in_addr a{};
    a.s_addr = htonl(interfaceAddress);
    if (setsockopt(sock(handle_), IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&a),
                   sizeof a) != 0) {
        return NetError::OptionFailed;
    }
    return NetError::None;
}

NetError Socket::setMulticastTtl(int ttl) {
    if (!valid()) return NetError::InvalidSocket;
    DWORD v = static_cast<DWORD>(ttl < 0 ? 0 : ttl > 255 ? 255 : ttl);
    if (setsockopt(sock(handle_), IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&v),
                   sizeof v) != 0) {
        return NetError::OptionFailed;
    }
    return NetError::None;
}

NetError Socket::setMulticastLoopback(bool enabled) {
    if (!valid()) return NetError::InvalidSocket;
    DWORD v = enabled ? 1 : 0;
    if (setsockopt(sock(handle_), IPPROTO_IP, IP_MULTICAST_LOOP, reinterpret_cast<const char*>(&v),
                   sizeof v) != 0) {
        return NetError::OptionFailed;
    }
    return NetError::None;
}

// Winsock takes int lengths; a larger request moves at most INT_MAX bytes in one call.
static int clampLength(std::size_t size) {
    return size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
}

IoResult Socket::send(const void* data, std::size_t size) {
    if (!valid()) return {NetError::InvalidSocket, 0};
    int n = ::send(sock(handle_), static_cast<const char*>(data), clampLength(size), 0);
    if (n == SOCKET_ERROR) return {ioError(WSAGetLastError(), NetError::SendFailed), 0};
    return {NetError::None, static_cast<std::size_t>(n)};
}

IoResult Socket::receive(void* buffer, std::size_t capacity) {
    if (!valid()) return {NetError::InvalidSocket, 0};
    int n = ::recv(sock(handle_), static_cast<char*>(buffer), clampLength(capacity), 0);
    if (n == SOCKET_ERROR) return {ioError(WSAGetLastError(), NetError::ReceiveFailed), 0};
    if (n == 0 && capacity > 0) return {NetError::Closed, 0};
    return {NetError::None, static_cast<std::size_t>(n)};
}

IoResult Socket::sendTo(const void* data, std::size_t size, const Endpoint& remote) {
    if (!valid()) return {NetError::InvalidSocket, 0};
    sockaddr_in a = toSockaddr(remote);
    int n = ::sendto(sock(handle_), static_cast<const char*>(data), clampLength(size), 0,
                     reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (n == SOCKET_ERROR) return {ioError(WSAGetLastError(), NetError::SendFailed), 0};
    return {NetError::None, static_cast<std::size_t>(n)};
}

IoResult Socket::receiveFrom(void* buffer, std::size_t capacity, Endpoint* from) {
    if (!valid()) return {NetError::InvalidSocket, 0};
    sockaddr_in a{};
    int len = sizeof a;
    const int cap = clampLength(capacity);
    int n = ::recvfrom(sock(handle_), static_cast<char*>(buffer), cap, 0,
                       reinterpret_cast<sockaddr*>(&a), &len);
    if (n == SOCKET_ERROR) {
        int err = WSAGetLastError();
        // A datagram larger than the buffer fills it and reports this; POSIX cuts silently.
        if (err != WSAEMSGSIZE) return {ioError(err, NetError::ReceiveFailed), 0};
        n = cap;
    }
    if (from) *from = fromSockaddr(a);
    return {NetError::None, static_cast<std::size_t>(n)};
}

NetError Socket::waitReadable(int timeoutMs) {
    return waitFor(valid() ? sock(handle_) : INVALID_SOCKET, false, timeoutMs);
}

NetError Socket::waitWritable(int timeoutMs) {
    return waitFor(valid() ? sock(handle_) : INVALID_SOCKET, true, timeoutMs);
}

NetError Socket::shutdownSend() {
    if (!valid()) return NetError::InvalidSocket;
    return ::shutdown(sock(handle_), SD_SEND) == 0 ? NetError::None : NetError::SendFailed;
}

NetError Socket::localAddress(Endpoint* local) const {
    if (!valid()) return NetError::InvalidSocket;
    sockaddr_in a{};
    int len = sizeof a;
    if (getsockname(sock(handle_), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return NetError::NameFailed;
    }
    *local = fromSockaddr(a);
    return NetError::None;
}

NetError Socket::peerAddress(Endpoint* peer) const {
    if (!valid()) return NetError::InvalidSocket;
    sockaddr_in a{};
    int len = sizeof a;
    if (getpeername(sock(handle_), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return NetError::NameFailed;
    }
    *peer = fromSockaddr(a);
    return NetError::None;
}

}  // namespace net
