/*
 * Implements the os calls on POSIX sockets as thin wrappers that convert between Endpoint's
 * host-order values and sockaddr_in, and report failure as false, -1 or Socket::kInvalid while
 * leaving errno for lastIoError. Accept, sends and receives go through retried, so a signal never
 * surfaces as an error, and wait keeps one deadline across interrupts. A connect runs in three
 * steps: startConnect, waitConnect, then connectOutcome, which reads the socket's pending error.
 * SIGPIPE is kept away twice, by ignoring it at start and by MSG_NOSIGNAL on each send.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

#include "platform/socket_os.h"

namespace net::os {

namespace {

// Descriptors are ints on POSIX, so narrowing a handle that open or accept returned loses nothing.
int fd(Handle handle) {
    return static_cast<int>(handle);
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

// Passes value by address with its own size, so each option gets the width it is set with here:
// int, timeval, ip_mreq, in_addr or one byte.
template <typename Value>
bool setValue(Handle handle, int level, int option, Value value) {
    return setsockopt(fd(handle), level, option, &value, sizeof value) == 0;
}

// Repeats a call that a signal interrupted.
template <typename Call>
auto retried(Call call) {
    // errno is checked only after a negative result, so a stale EINTR from an earlier call never
    // repeats a call that succeeded.
    decltype(call()) r;
    do {
        r = call();
    } while (r < 0 && errno == EINTR);
    return r;
}

// getsockname or getpeername.
bool nameOf(Handle handle, int (*call)(int, sockaddr*, socklen_t*), Endpoint* endpoint) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (call(fd(handle), reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
    *endpoint = fromSockaddr(a);
    return true;
}

}  // namespace

// Nothing needs starting on POSIX, so this always succeeds; stopLibrary leaves SIGPIPE ignored.
bool startLibrary() {
    // A peer that closes while we write must cost an error value, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

void stopLibrary() {}

Handle open(bool stream) {
    // SOCK_CLOEXEC keeps the descriptor from passing into programs started with exec.
    const int s = ::socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    return s < 0 ? Socket::kInvalid : s;
}

void close(Handle handle) {
    ::close(fd(handle));
}

bool setOption(Handle handle, Option option, int value) {
    switch (option) {
        case Option::ReuseAddress:
            return setValue(handle, SOL_SOCKET, SO_REUSEADDR, value);
        case Option::NoDelay:
            return setValue(handle, IPPROTO_TCP, TCP_NODELAY, value);
        case Option::MulticastTtl:
            // TTL and loopback go as one byte, so a value above 255 keeps only its low byte (256
            // becomes 0); keeping to 0..255 is the caller's job.
            return setValue(handle, IPPROTO_IP, IP_MULTICAST_TTL,
                            static_cast<unsigned char>(value));
        case Option::MulticastLoopback:
            return setValue(handle, IPPROTO_IP, IP_MULTICAST_LOOP,
                            static_cast<unsigned char>(value));
    }
    return false;
}

bool setTimeout(Handle handle, bool receive, int milliseconds) {
    timeval tv{};
    // Splits milliseconds into a timeval: 1500 gives 1 s and 500000 us; 0 gives a zero timeval,
    // which the kernel takes as no time-out.
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    return setValue(handle, SOL_SOCKET, receive ? SO_RCVTIMEO : SO_SNDTIMEO, tv);
}

bool setNonBlocking(Handle handle, bool nonBlocking) {
    // Reads the flags first so that only O_NONBLOCK changes and the other status flags stay.
    int flags = fcntl(fd(handle), F_GETFL, 0);
    if (flags < 0) return false;
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd(handle), F_SETFL, flags) == 0;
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

// Returning true tells the caller to ask for address reuse before the bind.
bool prepareListener(Handle) {
    // Linux refuses a second bind of a port in the listening state even with SO_REUSEADDR;
    // the option only lets us past connections of an earlier run in TIME_WAIT.
    return true;
}

bool bind(Handle handle, const Endpoint& local) {
    sockaddr_in a = toSockaddr(local);
    return ::bind(fd(handle), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool listen(Handle handle, int backlog) {
    return ::listen(fd(handle), backlog) == 0;
}

Handle accept(Handle handle, Endpoint* peer) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // accept4 sets close-on-exec on the new descriptor in the same call; peer is written without a
    // null check.
    const int s = retried(
        [&] { return ::accept4(fd(handle), reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC); });
    if (s < 0) return Socket::kInvalid;
    *peer = fromSockaddr(a);
    return s;
}

ConnectState startConnect(Handle handle, const Endpoint& remote) {
    sockaddr_in a = toSockaddr(remote);
    if (::connect(fd(handle), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        return ConnectState::Connected;
    }
    // An interrupted connect goes on in the background, so EINTR is treated like EINPROGRESS and
    // left to waitConnect.
    if (errno == EINPROGRESS || errno == EINTR) return ConnectState::InProgress;
    return errno == ECONNREFUSED ? ConnectState::Refused : ConnectState::Failed;
}

NetError waitConnect(Handle handle, int timeoutMs) {
    return wait(handle, true, timeoutMs);
}

// SO_ERROR holds the result of the finished connect; only ECONNREFUSED maps to Refused, any other
// nonzero code to Failed.
ConnectState connectOutcome(Handle handle) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd(handle), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return ConnectState::Failed;
    if (err == ECONNREFUSED) return ConnectState::Refused;
    return err == 0 ? ConnectState::Connected : ConnectState::Failed;
}

NetError wait(Handle handle, bool writable, int timeoutMs) {
    // The deadline is fixed once so a poll after an interrupt gets only the time left: with 500 ms
    // and a signal at 200 ms, the next poll waits about 300 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{fd(handle), static_cast<short>(writable ? POLLOUT : POLLIN), 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        int r = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r > 0) return NetError::None;  // ready, or an error condition the next call reports
        if (r == 0) return NetError::TimedOut;
        if (errno != EINTR) return NetError::WaitFailed;
        if (left <= 0) return NetError::TimedOut;
    }
}

long long send(Handle handle, const void* data, std::size_t size) {
    return retried([&] { return ::send(fd(handle), data, size, MSG_NOSIGNAL); });
}

long long receive(Handle handle, void* buffer, std::size_t capacity) {
    return retried([&] { return ::recv(fd(handle), buffer, capacity, 0); });
}

long long sendTo(Handle handle, const void* data, std::size_t size, const Endpoint& remote) {
    sockaddr_in a = toSockaddr(remote);
    return retried([&] {
        return ::sendto(fd(handle), data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a),
                        sizeof a);
    });
}

long long receiveFrom(Handle handle, void* buffer, std::size_t capacity, Endpoint* from) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const ssize_t n = retried([&] {
        return ::recvfrom(fd(handle), buffer, capacity, 0, reinterpret_cast<sockaddr*>(&a), &len);
    });
    // from is written only when a datagram arrived, and without a null check.
    if (n >= 0) *from = fromSockaddr(a);
    return n;
}

// Reads errno, so it must run right after the failing call; EPIPE and ECONNRESET both mean the
// peer is gone and become Closed, and anything else becomes fallback.
NetError lastIoError(bool nonBlocking, NetError fallback) {
    // A would-block on a blocking socket means its time-out ran out.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return nonBlocking ? NetError::WouldBlock : NetError::TimedOut;
    }
    if (errno == ECONNRESET || errno == EPIPE) return NetError::Closed;
    return fallback;
}

bool shutdownSend(Handle handle) {
    return ::shutdown(fd(handle), SHUT_WR) == 0;
}

bool localAddress(Handle handle, Endpoint* local) {
    return nameOf(handle, ::getsockname, local);
}

bool peerAddress(Handle handle, Endpoint* peer) {
    return nameOf(handle, ::getpeername, peer);
}

}  // namespace net::os
