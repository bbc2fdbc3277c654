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
#include <mutex>

#include "platform/socket.h"

namespace net {

namespace {

std::mutex libraryMutex;
int libraryUsers = 0;

int fd(std::intptr_t handle) {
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

// A would-block on a blocking socket means its time-out ran out.
NetError ioError(int err, bool nonBlocking, NetError fallback) {
    if (err == EAGAIN || err == EWOULDBLOCK) {
        return nonBlocking ? NetError::WouldBlock : NetError::TimedOut;
    }
    if (err == ECONNRESET || err == EPIPE) return NetError::Closed;
    return fallback;
}

NetError setTimeout(int handle, int option, int milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    if (setsockopt(handle, SOL_SOCKET, option, &tv, sizeof tv) != 0) return NetError::OptionFailed;
    return NetError::None;
}

NetError waitFor(int handle, short events, int timeoutMs) {
    if (handle < 0) return NetError::InvalidSocket;
    if (timeoutMs < 0) timeoutMs = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{handle, events, 0};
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

}  // namespace

bool startNetworking() {
    std::lock_guard<std::mutex> lock(libraryMutex);
    if (libraryUsers == 0) {
        // A peer that closes while we write must cost an error value, not the process.
        std::signal(SIGPIPE, SIG_IGN);
    }
    ++libraryUsers;
    return true;
}

void stopNetworking() {
    std::lock_guard<std::mutex> lock(libraryMutex);
    if (libraryUsers > 0) --libraryUsers;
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
        ::close(fd(handle_));
        handle_ = INVALID;
    }
    nonBlocking_ = false;
}

namespace {
Socket::Handle openSocket(int type, NetError* error) {
    int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (error) *error = s < 0 ? NetError::CreateFailed : NetError::None;
    return s;
}
}  // namespace

Socket Socket::udp(NetError* error) {
    return Socket(openSocket(SOCK_DGRAM, error));
}

Socket Socket::tcp(NetError* error) {
    return Socket(openSocket(SOCK_STREAM, error));
}

NetError Socket::bind(const Endpoint& local, bool reuseAddress) {
    if (!valid()) return NetError::InvalidSocket;
    if (reuseAddress) {
        int on = 1;
        if (setsockopt(fd(handle_), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
            return NetError::OptionFailed;
        }
    }
    sockaddr_in a = toSockaddr(local);
    if (::bind(fd(handle_), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        return NetError::BindFailed;
    }
    return NetError::None;
}

NetError Socket::bindListener(const Endpoint& local) {
    // Linux refuses a second bind of a port in the listening state even with SO_REUSEADDR;
    // the option only lets us past connections of an earlier run in TIME_WAIT.
    return bind(local, true);
}

NetError Socket::listen(int backlog) {
    if (!valid()) return NetError::InvalidSocket;
    return ::listen(fd(handle_), backlog) == 0 ? NetError::None : NetError::ListenFailed;
}

NetError Socket::accept(Socket* connection, Endpoint* peer) {
    if (!valid()) return NetError::InvalidSocket;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int s;
    do {
        s = ::accept4(fd(handle_), reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    if (s < 0) return ioError(errno, nonBlocking_, NetError::AcceptFailed);
    *connection = Socket(s);
    if (peer) *peer = fromSockaddr(a);
    return NetError::None;
}

NetError Socket::connect(const Endpoint& remote, int timeoutMs) {
    if (!valid()) return NetError::InvalidSocket;
    const bool wasNonBlocking = nonBlocking_;
    if (setNonBlocking(true) != NetError::None) return NetError::OptionFailed;
    sockaddr_in a = toSockaddr(remote);
    NetError result = NetError::None;
    if (::connect(fd(handle_), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno == EINPROGRESS || errno == EINTR) {
            result = waitFor(fd(handle_), POLLOUT, timeoutMs);
            if (result == NetError::None) {
                int err = 0;
                socklen_t len = sizeof err;
                if (getsockopt(fd(handle_), SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
                    result = NetError::ConnectFailed;
                } else if (err == ECONNREFUSED) {
                    result = NetError::ConnectRefused;
                } else if (err != 0) {
                    result = NetError::ConnectFailed;
                }
            } else if (result == NetError::WaitFailed) {
                result = NetError::ConnectFailed;
            }
        } else {
            result = errno == ECONNREFUSED ? NetError::ConnectRefused : NetError::ConnectFailed;
        }
    }
    if (setNonBlocking(wasNonBlocking) != NetError::None && result == NetError::None) {
        result = NetError::OptionFailed;
    }
    return result;
}

NetError Socket::setReceiveTimeout(int milliseconds) {
    if (!valid()) return NetError::InvalidSocket;
    return setTimeout(fd(handle_), SO_RCVTIMEO, milliseconds);
}

NetError Socket::setSendTimeout(int milliseconds) {
    if (!valid()) return NetError::InvalidSocket;
    return setTimeout(fd(handle_), SO_SNDTIMEO, milliseconds);
}

NetError Socket::setNonBlocking(bool nonBlocking) {
    if (!valid()) return NetError::InvalidSocket;
    int flags = fcntl(fd(handle_), F_GETFL, 0);
    if (flags < 0) return NetError::OptionFailed;
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(fd(handle_), F_SETFL, flags) != 0) return NetError::OptionFailed;
    nonBlocking_ = nonBlocking;
    return NetError::None;
}

NetError Socket::setNoDelay(bool noDelay) {
    if (!valid()) return NetError::InvalidSocket;
    int v = noDelay ? 1 : 0;
    if (setsockopt(fd(handle_), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0) {
        return NetError::OptionFailed;
    }
    return NetError::None;
}

NetError Socket::joinMulticast(std::uint32_t group, std::uint32_t interfaceAddress) {
    if (!valid()) return NetError::InvalidSocket;
    ip_mreq m{};
    m.imr_multiaddr.s_addr = htonl(group);
    m.imr_interface.s_addr = htonl(interfaceAddress);
    if (setsockopt(fd(handle_), IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
        return NetError::MulticastJoinFailed;
    }
    return NetError::None;
}

NetError Socket::setMulticastInterface(std::uint32_t interfaceAddress) {
    if (!valid()) return NetError::InvalidSocket;
    in_addr a{};
    a.s_addr = htonl(interfaceAddress);
    if (setsockopt(fd(handle_), IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) != 0) {
        return NetError::OptionFailed;
    }
    return NetError::None;
}

NetError Socket::setMulticastTtl(int ttl) {
    if (!valid()) return NetError::InvalidSocket;
    unsigned char v = static_cast<unsigned char>(ttl < 0 ? 0 : ttl > 255 ? 255 : ttl);
    if (setsockopt(fd(handle_), IPPROTO_IP, IP_MULTICAST_TTL, &v, sizeof v) != 0) {
        return NetError::OptionFailed;
    }
    return NetError::None;
}

NetError Socket::setMulticastLoopback(bool enabled) {
    if (!valid()) return NetError::InvalidSocket;
    unsigned char v = enabled ? 1 : 0;
    if (setsockopt(fd(handle_), IPPROTO_IP, IP_MULTICAST_LOOP, &v, sizeof v) != 0) {
        return NetError::OptionFailed;
    }
    return NetError::None;
}

IoResult Socket::send(const void* data, std::size_t size) {
    if (!valid()) return {NetError::InvalidSocket, 0};
    ssize_t n;
    do {
        n = ::send(fd(handle_), data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return {ioError(errno, nonBlocking_, NetError::SendFailed), 0};
    return {NetError::None, static_cast<std::size_t>(n)};
}

IoResult Socket::receive(void* buffer, std::size_t capacity) {
    if (!valid()) return {NetError::InvalidSocket, 0};
    ssize_t n;
    do {
        n = ::recv(fd(handle_), buffer, capacity, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return {ioError(errno, nonBlocking_, NetError::ReceiveFailed), 0};
    if (n == 0 && capacity > 0) return {NetError::Closed, 0};
    return {NetError::None, static_cast<std::size_t>(n)};
}

IoResult Socket::sendTo(const void* data, std::size_t size, const Endpoint& remote) {
    if (!valid()) return {NetError::InvalidSocket, 0};
    sockaddr_in a = toSockaddr(remote);
    ssize_t n;
    do {
        n = ::sendto(fd(handle_), data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a),
                     sizeof a);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return {ioError(errno, nonBlocking_, NetError::SendFailed), 0};
    return {NetError::None, static_cast<std::size_t>(n)};
}

IoResult Socket::receiveFrom(void* buffer, std::size_t capacity, Endpoint* from) {
    if (!valid()) return {NetError::InvalidSocket, 0};
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ssize_t n;
    do {
        n = ::recvfrom(fd(handle_), buffer, capacity, 0, reinterpret_cast<sockaddr*>(&a), &len);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return {ioError(errno, nonBlocking_, NetError::ReceiveFailed), 0};
    if (from) *from = fromSockaddr(a);
    return {NetError::None, static_cast<std::size_t>(n)};
}

NetError Socket::waitReadable(int timeoutMs) {
    return waitFor(valid() ? fd(handle_) : -1, POLLIN, timeoutMs);
}

NetError Socket::waitWritable(int timeoutMs) {
    return waitFor(valid() ? fd(handle_) : -1, POLLOUT, timeoutMs);
}

NetError Socket::shutdownSend() {
    if (!valid()) return NetError::InvalidSocket;
    return ::shutdown(fd(handle_), SHUT_WR) == 0 ? NetError::None : NetError::SendFailed;
}

NetError Socket::localAddress(Endpoint* local) const {
    if (!valid()) return NetError::InvalidSocket;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd(handle_), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return NetError::NameFailed;
    }
    *local = fromSockaddr(a);
    return NetError::None;
}

NetError Socket::peerAddress(Endpoint* peer) const {
    if (!valid()) return NetError::InvalidSocket;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getpeername(fd(handle_), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return NetError::NameFailed;
    }
    *peer = fromSockaddr(a);
    return NetError::None;
}

}  // namespace net
