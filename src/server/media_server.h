#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/deadline.h"
#include "platform/socket.h"
#include "server/media_http.h"
#include "server/media_session.h"

namespace ui {
class Ui;
}

namespace server {

struct MediaServerSettings {
    std::uint16_t port = MEDIA_SERVER_PORT;  // 0: any free port (tests)
    std::uint32_t bindAddress = net::ANY_ADDRESS;
    // How long a new connection has to deliver its request head.
    int requestTimeoutMs = 500;
    // How long a transfer waits for a reader that takes nothing. Players pause for minutes
    // with the connection open; a peer that is gone without a word is freed after this.
    int stallLimitMs = 10 * 60 * 1000;
    // The most one step reads from the file or hands to the socket.
    std::size_t sliceSize = 1024 * 1024;
    // Hand file bytes to the socket inside the kernel where the platform can.
    bool kernelSend = true;
    // Tests: behave as if the memory for a transfer could not be had.
    bool failTransferAllocation = false;
    // Transfers that run side by side; the oldest ends when one more starts (see
    // MediaSession::transferStarted).
    std::size_t maxTransfers = 8;
    // Connections routes may hold for long beside the transfers (a relay's TVs stream for as
    // long as they watch): handlers are kept for them too, so that they never leave a new
    // request waiting.
    std::size_t routeConnections = 12;
};

// The local media server: one listening socket and handler threads, each connection served
// by one handler with its own socket, one request of the session's current file (see
// serveMediaConnection). A handler that finishes waits for the next connection, so a seek
// costs no thread start; a new thread starts when every handler is busy, up to room for
// maxTransfers transfers and as many handlers again for requests and short answers. Beyond
// that connections wait in turn; the time a connection has for its request head counts from
// its accept, so a flood of connections that send nothing passes quickly. Handlers beyond
// one that stay idle end, so a burst of connections leaves no threads behind.
class MediaServer {
  public:
    // Opens the listener (bound so that a restart can take the port at once but no second
    // listener can share it, then listening) and starts accepting. On failure
    // returns null and *error says why.
    static std::unique_ptr<MediaServer> start(MediaSession& session,
                                              const MediaServerSettings& settings,
                                              net::NetError* error = nullptr);
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    std::uint16_t port() const { return port_; }

    // Stops accepting, ends the running transfers at their next slice and waits until
    // every handler has finished. The program's server is never stopped.
    void stop();

  private:
    MediaServer(MediaSession& session, const MediaServerSettings& settings, net::Socket listener);
    friend void mediaServerThread(MediaServer* server);

    struct Job {
        net::Socket connection;
        std::uint64_t serial = 0;
        Deadline requestDeadline = Deadline::in(0);
    };

    bool startHandler(Job job);
    std::size_t mostHandlers() const;
    void handlerLoop();
    // Joins the handlers that have ended on their own.
    void reapEndedHandlers();

    MediaSession& session_;
    MediaServerSettings settings_;
    net::NetworkingScope networking_;
    net::Socket listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex handlersMutex_;
    std::condition_variable jobReady_;
    std::deque<Job> jobs_;
    int idleHandlers_ = 0;
    std::vector<std::thread> handlers_;
    std::vector<std::thread::id> ended_;  // handlers that returned and wait to be joined
};

// The listener: accepts connections until the server stops, and gives each its own handler
// thread with the connection's socket.
void mediaServerThread(MediaServer* server);

// Serves one request on connection: reads the request head (until requestDeadline; what has
// arrived by then is still read), answers 400, 404 (also to a path without the session's
// token), 416, 503 or the file's head, and for a GET streams the body in slices that each
// wait a bounded time for the socket. The query of the path is not looked at. The transfer
// ends early when a new file was pushed, when it is the oldest of more than maxTransfers,
// when *stop is set, when the reader takes nothing for stallLimitMs, or when a send fails.
void serveMediaConnection(MediaSession& session, net::Socket connection, std::uint64_t serial,
                          const Deadline& requestDeadline, const MediaServerSettings& settings,
                          const std::atomic<bool>& stop);

// The program's server on MEDIA_SERVER_PORT, started once at window creation. A port that
// cannot be had is reported once with a message box; the program then runs without it.
bool startProgramMediaServer(MediaSession& session, ui::Ui& ui);

}  // namespace server
