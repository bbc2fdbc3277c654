#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket.h"

// The calls the socket seam takes from the operating system, one implementation per platform
// (socket_posix.cpp, socket_win.cpp). socket.cpp builds Socket on them: the checks, the
// outcomes and the error values are the same everywhere. Calls that report success as bool
// leave the platform's last error for lastIoError.
namespace net::os {

using Handle = Socket::Handle;

// Start and end of the socket library (the count of users is kept by the caller).
bool startLibrary();
void stopLibrary();

Handle open(bool stream);  // Socket::kInvalid on failure
void close(Handle handle);

enum class Option {
    ReuseAddress,       // on or off
    NoDelay,            // on or off
    MulticastTtl,       // 0..255
    MulticastLoopback,  // on or off
};
bool setOption(Handle handle, Option option, int value);
bool setTimeout(Handle handle, bool receive, int milliseconds);  // milliseconds >= 0
bool setNonBlocking(Handle handle, bool nonBlocking);
bool joinGroup(Handle handle, std::uint32_t group, std::uint32_t interfaceAddress);
bool setMulticastInterface(Handle handle, std::uint32_t interfaceAddress);

// A listening socket's bind: sets what the platform needs and says whether the bind should
// also ask for address reuse.
bool prepareListener(Handle handle);
bool bind(Handle handle, const Endpoint& local);
bool listen(Handle handle, int backlog);
// The new connection, blocking, or Socket::kInvalid.
Handle accept(Handle handle, Endpoint* peer);

enum class ConnectState { Connected, InProgress, Refused, Failed };
// Starts a connect on a non-blocking socket.
ConnectState startConnect(Handle handle, const Endpoint& remote);
// Waits for a started connect to end: None when it ended either way, TimedOut or WaitFailed.
NetError waitConnect(Handle handle, int timeoutMs);
// How the ended connect came out.
ConnectState connectOutcome(Handle handle);

// Waits for readable or writable: None, TimedOut or WaitFailed. timeoutMs >= 0.
NetError wait(Handle handle, bool writable, int timeoutMs);

// Bytes moved, or -1 on failure; an interrupted call is repeated. receiveFrom cuts a datagram
// larger than capacity to capacity.
long long send(Handle handle, const void* data, std::size_t size);
long long receive(Handle handle, void* buffer, std::size_t capacity);
long long sendTo(Handle handle, const void* data, std::size_t size, const Endpoint& remote);
long long receiveFrom(Handle handle, void* buffer, std::size_t capacity, Endpoint* from);

// The last failure of an I/O call as a NetError: a time-out, a would-block, a closed or reset
// connection, otherwise fallback.
NetError lastIoError(bool nonBlocking, NetError fallback);

bool shutdownSend(Handle handle);
bool localAddress(Handle handle, Endpoint* local);
bool peerAddress(Handle handle, Endpoint* peer);

}  // namespace net::os
