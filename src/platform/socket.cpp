/*
 * Implements the platform-independent half of net::Socket over the os:: calls in socket_os.h:
 * error names, a reference count around the socket library, and the checks made before each call
 * down. Most methods return InvalidSocket for an unopened handle, map os:: boolean results onto
 * NetError values, and report I/O through IoResult with a byte count. nonBlocking_ mirrors the
 * last mode set and is passed to os::lastIoError with each failure. connect switches to
 * non-blocking for its timed wait, then restores the earlier mode.
 */
#include "platform/socket.h"
#include "platform/socket_os.h"

#include <cstdio>
#include <mutex>

// The platform-independent part of the socket seam: address text and error names.
namespace net {

// Returns a fixed string for each NetError; a value outside the enum falls through to "unknown".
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

// Repeats send until every byte is out; on an error it returns that error with the count already
// sent, so a failure after 300 of 1000 bytes gives 300. A zero-byte send counts as SendFailed
// rather than looping again.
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

// Socket over the platform's calls (socket_os.h): what every platform checks and decides the
// same way.

namespace {

// libraryMutex guards libraryUsers, the number of startNetworking calls not yet matched by
// stopNetworking.
std::mutex libraryMutex;
int libraryUsers = 0;

// A negative count is a failure, named by os::lastIoError with fallback as the default; zero and
// up are byte counts.
IoResult ioResult(long long n, bool nonBlocking, NetError fallback) {
    if (n < 0) return {os::lastIoError(nonBlocking, fallback), 0};
    return {NetError::None, static_cast<std::size_t>(n)};
}

NetError optionResult(bool ok) {
    return ok ? NetError::None : NetError::OptionFailed;
}

// InProgress counts as ConnectFailed here; connect replaces that result with the outcome of its
// wait when the first attempt is still in progress.
NetError connectError(os::ConnectState state) {
    switch (state) {
        case os::ConnectState::Connected:
            return NetError::None;
        case os::ConnectState::Refused:
            return NetError::ConnectRefused;
        case os::ConnectState::InProgress:
        case os::ConnectState::Failed:
            break;
    }
    return NetError::ConnectFailed;
}

}  // namespace

bool startNetworking() {
    std::lock_guard<std::mutex> lock(libraryMutex);
    // Only the first user starts the library; a failed start leaves the count at zero, so the next
    // call tries again. Two starts and one stop leave it running with one user.
    if (libraryUsers == 0 && !os::startLibrary()) return false;
    ++libraryUsers;
    return true;
}

void stopNetworking() {
    std::lock_guard<std::mutex> lock(libraryMutex);
    // Stops beyond the number of starts are ignored, so the count never goes below zero.
    if (libraryUsers == 0) return;
    if (--libraryUsers == 0) os::stopLibrary();
}

int networkingUsers() {
    std::lock_guard<std::mutex> lock(libraryMutex);
    return libraryUsers;
}

Socket::~Socket() {
    close();
}

// The moved-from socket is left invalid, so its destructor closes nothing; nonBlocking_ travels
// with the handle.
Socket::Socket(Socket&& other) noexcept : handle_(other.handle_), nonBlocking_(other.nonBlocking_) {
    other.handle_ = kInvalid;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    // Self-assignment is skipped, since close() would otherwise shut the handle being kept.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        nonBlocking_ = other.nonBlocking_;
        other.handle_ = kInvalid;
    }
    return *this;
}

void Socket::close() {
    if (handle_ != kInvalid) {
        os::close(handle_);
        handle_ = kInvalid;
    }
    // nonBlocking_ resets together with the handle.
    nonBlocking_ = false;
}

Socket Socket::udp(NetError* error) {
    Socket s(os::open(false));
    // The socket is returned even when invalid; error, when given, says CreateFailed.
    if (error) *error = s.valid() ? NetError::None : NetError::CreateFailed;
    return s;
}

Socket Socket::tcp(NetError* error) {
    Socket s(os::open(true));
    if (error) *error = s.valid() ? NetError::None : NetError::CreateFailed;
    return s;
}

NetError Socket::bind(const Endpoint& local, bool reuseAddress) {
    if (!valid()) return NetError::InvalidSocket;
    // The option is set before the bind call so that it applies to it; a failure stops before
    // binding.
    if (reuseAddress && !os::setOption(handle_, os::Option::ReuseAddress, 1)) {
        return NetError::OptionFailed;
    }
    return os::bind(handle_, local) ? NetError::None : NetError::BindFailed;
}

NetError Socket::bindListener(const Endpoint& local) {
    if (!valid()) return NetError::InvalidSocket;
    // os::prepareListener decides the reuseAddress flag that bind receives.
    return bind(local, os::prepareListener(handle_));
}

NetError Socket::listen(int backlog) {
    if (!valid()) return NetError::InvalidSocket;
    return os::listen(handle_, backlog) ? NetError::None : NetError::ListenFailed;
}

NetError Socket::accept(Socket* connection, Endpoint* peer) {
    if (!valid()) return NetError::InvalidSocket;
    Endpoint from;
    const Handle s = os::accept(handle_, &from);
    // The error comes from os::lastIoError using this socket's mode, with AcceptFailed as the
    // fallback.
    if (s == kInvalid) return os::lastIoError(nonBlocking_, NetError::AcceptFailed);
    *connection = Socket(s);
    if (peer) *peer = from;
    return NetError::None;
}

NetError Socket::connect(const Endpoint& remote, int timeoutMs) {
    if (!valid()) return NetError::InvalidSocket;
    const bool wasNonBlocking = nonBlocking_;
    // Non-blocking mode lets the connect be waited on with a timeout instead of blocking in the
    // call.
    if (setNonBlocking(true) != NetError::None) return NetError::OptionFailed;
    const os::ConnectState started = os::startConnect(handle_, remote);
    NetError result = connectError(started);
    if (started == os::ConnectState::InProgress) {
        // A negative timeout becomes 0. A successful wait still needs connectOutcome to tell a
        // finished connect from a refused one; WaitFailed becomes ConnectFailed and other wait
        // errors pass through.
        result = os::waitConnect(handle_, timeoutMs < 0 ? 0 : timeoutMs);
        if (result == NetError::None) {
            result = connectError(os::connectOutcome(handle_));
        } else if (result == NetError::WaitFailed) {
            result = NetError::ConnectFailed;
        }
    }
    // The earlier mode is restored whatever the outcome, and a failed restore replaces only a
    // success, so the connect's own error is kept.
    if (setNonBlocking(wasNonBlocking) != NetError::None && result == NetError::None) {
        result = NetError::OptionFailed;
    }
    return result;
}

NetError Socket::setReceiveTimeout(int milliseconds) {
    if (!valid()) return NetError::InvalidSocket;
    // A negative value is clamped to 0 before os::setTimeout.
    return optionResult(os::setTimeout(handle_, true, milliseconds < 0 ? 0 : milliseconds));
}

NetError Socket::setSendTimeout(int milliseconds) {
    if (!valid()) return NetError::InvalidSocket;
    return optionResult(os::setTimeout(handle_, false, milliseconds < 0 ? 0 : milliseconds));
}

NetError Socket::setNonBlocking(bool nonBlocking) {
    if (!valid()) return NetError::InvalidSocket;
    if (!os::setNonBlocking(handle_, nonBlocking)) return NetError::OptionFailed;
    // nonBlocking_ changes only after the OS call succeeds, so it keeps matching the socket.
    nonBlocking_ = nonBlocking;
    return NetError::None;
}

NetError Socket::setNoDelay(bool noDelay) {
    if (!valid()) return NetError::InvalidSocket;
    return optionResult(os::setOption(handle_, os::Option::NoDelay, noDelay ? 1 : 0));
}

NetError Socket::joinMulticast(std::uint32_t group, std::uint32_t interfaceAddress) {
    if (!valid()) return NetError::InvalidSocket;
    return os::joinGroup(handle_, group, interfaceAddress) ? NetError::None
                                                           : NetError::MulticastJoinFailed;
}

NetError Socket::setMulticastInterface(std::uint32_t interfaceAddress) {
    if (!valid()) return NetError::InvalidSocket;
    return optionResult(os::setMulticastInterface(handle_, interfaceAddress));
}

NetError Socket::setMulticastTtl(int ttl) {
    if (!valid()) return NetError::InvalidSocket;
    // The TTL is clamped to 0..255: 300 becomes 255 and -1 becomes 0.
    const int hops = ttl < 0 ? 0 : ttl > 255 ? 255 : ttl;
    return optionResult(os::setOption(handle_, os::Option::MulticastTtl, hops));
}

NetError Socket::setMulticastLoopback(bool enabled) {
    if (!valid()) return NetError::InvalidSocket;
    return optionResult(os::setOption(handle_, os::Option::MulticastLoopback, enabled ? 1 : 0));
}

IoResult Socket::send(const void* data, std::size_t size) {
    if (!valid()) return {NetError::InvalidSocket, 0};
    return ioResult(os::send(handle_, data, size), nonBlocking_, NetError::SendFailed);
}

IoResult Socket::receive(void* buffer, std::size_t capacity) {
    if (!valid()) return {NetError::InvalidSocket, 0};
    const long long n = os::receive(handle_, buffer, capacity);
    // A zero-byte read into a nonempty buffer means the peer closed; with capacity 0, a zero
    // return is a plain success.
    if (n == 0 && capacity > 0) return {NetError::Closed, 0};
    return ioResult(n, nonBlocking_, NetError::ReceiveFailed);
}

IoResult Socket::sendTo(const void* data, std::size_t size, const Endpoint& remote) {
    if (!valid()) return {NetError::InvalidSocket, 0};
    return ioResult(os::sendTo(handle_, data, size, remote), nonBlocking_, NetError::SendFailed);
}

IoResult Socket::receiveFrom(void* buffer, std::size_t capacity, Endpoint* from) {
    if (!valid()) return {NetError::InvalidSocket, 0};
    Endpoint sender;
    const long long n = os::receiveFrom(handle_, buffer, capacity, &sender);
    // from is written only on success, so the caller's value stays as it was on failure.
    if (n >= 0 && from) *from = sender;
    return ioResult(n, nonBlocking_, NetError::ReceiveFailed);
}

NetError Socket::waitReadable(int timeoutMs) {
    if (!valid()) return NetError::InvalidSocket;
    // A negative timeout is clamped to 0 before os::wait.
    return os::wait(handle_, false, timeoutMs < 0 ? 0 : timeoutMs);
}

NetError Socket::waitWritable(int timeoutMs) {
    if (!valid()) return NetError::InvalidSocket;
    return os::wait(handle_, true, timeoutMs < 0 ? 0 : timeoutMs);
}

NetError Socket::shutdownSend() {
    if (!valid()) return NetError::InvalidSocket;
    return os::shutdownSend(handle_) ? NetError::None : NetError::SendFailed;
}

NetError Socket::localAddress(Endpoint* local) const {
    if (!valid()) return NetError::InvalidSocket;
    return os::localAddress(handle_, local) ? NetError::None : NetError::NameFailed;
}

NetError Socket::peerAddress(Endpoint* peer) const {
    if (!valid()) return NetError::InvalidSocket;
    return os::peerAddress(handle_, peer) ? NetError::None : NetError::NameFailed;
}

}  // namespace net
