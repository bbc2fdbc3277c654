// winsock2.h must come first: the other two build on its types.
#include <winsock2.h>
// (keep this order)
#include <mswsock.h>
#include <ws2tcpip.h>

#include <chrono>

#include "platform/socket_os.h"

namespace net::os {

namespace {

SOCKET sock(Handle handle) {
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

template <typename Value>
bool setValue(Handle handle, int level, int option, Value value) {
    return setsockopt(sock(handle), level, option, reinterpret_cast<const char*>(&value),
                      sizeof value) == 0;
}

// Winsock takes int lengths; a larger request moves at most INT_MAX bytes in one call.
int clampLength(std::size_t size) {
    return size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
}

long long moved(int n) {
    return n == SOCKET_ERROR ? -1 : n;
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

// getsockname or getpeername.
bool nameOf(Handle handle, int(WSAAPI* call)(SOCKET, sockaddr*, int*), Endpoint* endpoint) {
    sockaddr_in a{};
    int len = sizeof a;
    if (call(sock(handle), reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
    *endpoint = fromSockaddr(a);
    return true;
}

}  // namespace

bool startLibrary() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void stopLibrary() {
    WSACleanup();
}

Handle open(bool stream) {
    SOCKET s =
        ::socket(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, stream ? IPPROTO_TCP : IPPROTO_UDP);
    if (s == INVALID_SOCKET) return Socket::kInvalid;
    if (!stream) {
        // Without this, an ICMP port-unreachable for an earlier datagram makes the next
        // receive fail with a reset, which would end a listener early.
        BOOL off = FALSE;
        DWORD returned = 0;
        WSAIoctl(s, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &returned, nullptr, nullptr);
    }
    return static_cast<Handle>(s);
}

void close(Handle handle) {
    closesocket(sock(handle));
}

bool setOption(Handle handle, Option option, int value) {
    switch (option) {
        case Option::ReuseAddress:
            return setValue(handle, SOL_SOCKET, SO_REUSEADDR, static_cast<BOOL>(value != 0));
        case Option::NoDelay:
            return setValue(handle, IPPROTO_TCP, TCP_NODELAY, static_cast<BOOL>(value != 0));
        case Option::MulticastTtl:
            return setValue(handle, IPPROTO_IP, IP_MULTICAST_TTL, static_cast<DWORD>(value));
        case Option::MulticastLoopback:
            return setValue(handle, IPPROTO_IP, IP_MULTICAST_LOOP, static_cast<DWORD>(value));
    }
    return false;
}

bool setTimeout(Handle handle, bool receive, int milliseconds) {
    return setValue(handle, SOL_SOCKET, receive ? SO_RCVTIMEO : SO_SNDTIMEO,
                    static_cast<DWORD>(milliseconds));
}

bool setNonBlocking(Handle handle, bool nonBlocking) {
    u_long v = nonBlocking ? 1 : 0;
    return ioctlsocket(sock(handle), FIONBIO, &v) == 0;
}

bool joinGroup(Handle handle, std::uint32_t group, std::uint32_t interfaceAddress) {
    ip_mreq m{};
    m.imr_multiaddr.s_addr = htonl(group);
    m.imr_interface.s_addr = htonl(interfaceAddress);
    return setValue(handle, IPPROTO_IP, IP_ADD_MEMBERSHIP, m);
}

bool setMulticastInterface(Handle handle, std::uint32_t interfaceAddress) {
    in_addr a{};
    a.s_addr = htonl(interfaceAddress);
    return setValue(handle, IPPROTO_IP, IP_MULTICAST_IF, a);
}

bool prepareListener(Handle handle) {
    // Windows binds over TIME_WAIT without help, and SO_REUSEADDR would let a second listener
    // take over the port; exclusive use keeps another program's SO_REUSEADDR socket from
    // sharing it. Where the option is missing, a plain bind still fails on a port that a
    // listener holds.
    setValue(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, static_cast<BOOL>(TRUE));
    return false;
}

bool bind(Handle handle, const Endpoint& local) {
    sockaddr_in a = toSockaddr(local);
    return ::bind(sock(handle), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool listen(Handle handle, int backlog) {
    return ::listen(sock(handle), backlog) == 0;
}

Handle accept(Handle handle, Endpoint* peer) {
    sockaddr_in a{};
    int len = sizeof a;
    SOCKET s = ::accept(sock(handle), reinterpret_cast<sockaddr*>(&a), &len);
    if (s == INVALID_SOCKET) return Socket::kInvalid;
    // An accepted socket inherits the listener's non-blocking mode; start it blocking.
    u_long off = 0;
    ioctlsocket(s, FIONBIO, &off);
    *peer = fromSockaddr(a);
    return static_cast<Handle>(s);
}

ConnectState startConnect(Handle handle, const Endpoint& remote) {
    sockaddr_in a = toSockaddr(remote);
    if (::connect(sock(handle), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        return ConnectState::Connected;
    }
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK || err == WSAEINPROGRESS) return ConnectState::InProgress;
    return err == WSAECONNREFUSED ? ConnectState::Refused : ConnectState::Failed;
}

// A connect that fails shows only in the except set, so this wait needs it; it looks with
// zero time-outs and sleeps between looks (1 ms growing to 16 ms) rather than let select wait
// (see wait below).
NetError waitConnect(Handle handle, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    DWORD pause = 1;
    for (;;) {
        const int r = selectOnce(sock(handle), true, true, 0);
        if (r != 0) return selectResult(r);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return NetError::TimedOut;
        Sleep(pause < static_cast<DWORD>(left) ? pause : static_cast<DWORD>(left));
        if (pause < 16) pause *= 2;
    }
}

ConnectState connectOutcome(Handle handle) {
    int soError = 0;
    int len = sizeof soError;
    if (getsockopt(sock(handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) !=
        0) {
        return ConnectState::Failed;
    }
    if (soError == WSAECONNREFUSED) return ConnectState::Refused;
    return soError == 0 ? ConnectState::Connected : ConnectState::Failed;
}

// A connected or listening socket is waited on for reading or writing alone: Windows reports a
// reset or a closed peer as readable, and the next send fails. The except set is left out on
// purpose: under Wine 8 a select that waits with a time-out on a socket in the except set, with
// other threads selecting too, can abort the wineserver (an assertion in its poll completion),
// which takes every program of the prefix down with it.
NetError wait(Handle handle, bool writable, int timeoutMs) {
    return selectResult(selectOnce(sock(handle), writable, false, timeoutMs));
}

long long send(Handle handle, const void* data, std::size_t size) {
    return moved(::send(sock(handle), static_cast<const char*>(data), clampLength(size), 0));
}

long long receive(Handle handle, void* buffer, std::size_t capacity) {
    return moved(::recv(sock(handle), static_cast<char*>(buffer), clampLength(capacity), 0));
}

long long sendTo(Handle handle, const void* data, std::size_t size, const Endpoint& remote) {
    sockaddr_in a = toSockaddr(remote);
    return moved(::sendto(sock(handle), static_cast<const char*>(data), clampLength(size), 0,
                          reinterpret_cast<sockaddr*>(&a), sizeof a));
}

long long receiveFrom(Handle handle, void* buffer, std::size_t capacity, Endpoint* from) {
    sockaddr_in a{};
    int len = sizeof a;
    const int cap = clampLength(capacity);
    int n = ::recvfrom(sock(handle), static_cast<char*>(buffer), cap, 0,
                       reinterpret_cast<sockaddr*>(&a), &len);
    if (n == SOCKET_ERROR) {
        // A datagram larger than the buffer fills it and reports this; POSIX cuts silently.
        if (WSAGetLastError() != WSAEMSGSIZE) return -1;
        n = cap;
    }
    *from = fromSockaddr(a);
    return n;
}

NetError lastIoError(bool, NetError fallback) {
    switch (WSAGetLastError()) {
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

bool shutdownSend(Handle handle) {
    return ::shutdown(sock(handle), SD_SEND) == 0;
}

bool localAddress(Handle handle, Endpoint* local) {
    return nameOf(handle, ::getsockname, local);
}

bool peerAddress(Handle handle, Endpoint* peer) {
    return nameOf(handle, ::getpeername, peer);
}

}  // namespace net::os
