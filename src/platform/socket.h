#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>


// IPv4 sockets over the platform's socket library (BSD sockets or Winsock 2.2).
//
// Every call returns its failure as a value; nothing throws. Receives and sends block at
// most as long as the time-out set on the socket, connect takes its own time-out, and the
// wait calls take a bound, so a caller can always bound every network wait.
namespace net {

enum class NetError {
    None = 0,
    LibraryUnavailable,  // the socket library could not be started
    CreateFailed,
    InvalidSocket,  // the call was made on a closed or never-opened socket
    InvalidAddress,
    OptionFailed,
    BindFailed,
    ListenFailed,
    AcceptFailed,
    ConnectRefused,  // the peer answered the connect with a reset
    ConnectFailed,   // any other connect failure (unreachable, ...)
    TimedOut,        // a time-out set on the socket or passed to the call ran out
    WouldBlock,      // non-blocking socket: nothing can be done right now
    Closed,          // the peer closed the stream (receive) or reset it
    SendFailed,
    ReceiveFailed,
    MulticastJoinFailed,
    NameFailed,  // getsockname / getpeername
    WaitFailed,
};

const char* toString(NetError error);

// An IPv4 address and port, both in host byte order.
struct Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

inline constexpr std::uint32_t ANY_ADDRESS = 0;
inline constexpr std::uint32_t LOOPBACK_ADDRESS = 0x7f000001;

// Dotted-quad text to address and back, as common/ipv4.h reads and writes them.

// Process-wide, counted start-up of the socket library. The first start starts the
// library, the last stop ends it, so one worker's stop never ends it under another. On
// POSIX the first start also makes writes to a closed connection fail instead of raising
// SIGPIPE. Every start that returned true must be matched by one stop.
bool startNetworking();
void stopNetworking();
// How many starts are outstanding (for tests).
int networkingUsers();

// Holds one start of the socket library for its lifetime.
class NetworkingScope {
  public:
    NetworkingScope() : ok_(startNetworking()) {}
    ~NetworkingScope() {
        if (ok_) stopNetworking();
    }
    NetworkingScope(const NetworkingScope&) = delete;
    NetworkingScope& operator=(const NetworkingScope&) = delete;
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

// Outcome of a send or receive: the error, and the bytes moved when there was none.
struct IoResult {
    NetError error = NetError::None;
    std::size_t bytes = 0;
    bool ok() const { return error == NetError::None; }
};

// An owned socket; closing it is the destructor's job. Move-only.
class Socket {
  public:
    Socket() = default;
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // New sockets; on failure the result is not valid() and *error (if given) says why.
    // The socket library must have been started (NetworkingScope).
    static Socket udp(NetError* error = nullptr);
    static Socket tcp(NetError* error = nullptr);

    bool valid() const { return handle_ != kInvalid; }
    void close();

    // Binds to address:port (port 0: any free port). With reuseAddress, other sockets that
    // ask the same may bind the same port (several listeners of one multicast group).
    NetError bind(const Endpoint& local, bool reuseAddress = false);
    // Binds a TCP listening socket to address:port so that it can be bound again at once
    // after a restart, but never while another listener holds the port (on Windows,
    // SO_REUSEADDR would let a second listener take over the port; this uses exclusive use).
    NetError bindListener(const Endpoint& local);
    NetError listen(int backlog = 16);
    // Blocks until a connection arrives; bound it with waitReadable first.
    NetError accept(Socket* connection, Endpoint* peer = nullptr);

    // Connects within timeoutMs. The socket's blocking mode is the same afterwards.
    NetError connect(const Endpoint& remote, int timeoutMs);

    // 0 means no time-out (block without bound); callers of the program never pass 0.
    NetError setReceiveTimeout(int milliseconds);
    NetError setSendTimeout(int milliseconds);
    NetError setNonBlocking(bool nonBlocking);
    // TCP: send small segments at once instead of waiting for the peer's acknowledgement.
    NetError setNoDelay(bool noDelay);

    // Multicast: membership of group on the interface with the given address (ANY_ADDRESS:
    // the interface the system routes the group to), the interface for outgoing datagrams,
    // their hop limit, and whether this host's own group datagrams come back to it.
    NetError joinMulticast(std::uint32_t group, std::uint32_t interfaceAddress = ANY_ADDRESS);
    NetError setMulticastInterface(std::uint32_t interfaceAddress);
    NetError setMulticastTtl(int ttl);
    NetError setMulticastLoopback(bool enabled);

    // Stream I/O. receive reports Closed when the peer has closed the connection.
    IoResult send(const void* data, std::size_t size);
    IoResult send(std::string_view text) { return send(text.data(), text.size()); }
    // Sends everything, looping over partial sends; fails on the first error.
    IoResult sendAll(const void* data, std::size_t size);
    IoResult sendAll(std::string_view text) { return sendAll(text.data(), text.size()); }
    IoResult receive(void* buffer, std::size_t capacity);

    // Datagram I/O. A datagram larger than capacity is cut to capacity.
    IoResult sendTo(const void* data, std::size_t size, const Endpoint& remote);
    IoResult receiveFrom(void* buffer, std::size_t capacity, Endpoint* from = nullptr);

    // Waits at most timeoutMs for the socket to become readable (data, a connection to
    // accept, or the peer's close) or writable. None when ready, TimedOut otherwise.
    NetError waitReadable(int timeoutMs);
    NetError waitWritable(int timeoutMs);

    // Ends the sending direction; the peer's receive then reports Closed.
    NetError shutdownSend();

    NetError localAddress(Endpoint* local) const;
    NetError peerAddress(Endpoint* peer) const;

    // A native socket handle (an int on POSIX, a SOCKET on Windows) widened to one type.
    using Handle = std::intptr_t;
    static constexpr Handle kInvalid = -1;

    // For platform calls that take a socket and something else (a file to transmit). The
    // socket keeps ownership.
    Handle nativeHandle() const { return handle_; }

  private:
    explicit Socket(Handle handle) : handle_(handle) {}

    Handle handle_ = kInvalid;
    bool nonBlocking_ = false;
};

}  // namespace net
