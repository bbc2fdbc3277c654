#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

// A scripted HTTP server on a real socket, standing in for a renderer's web server. For each
// request it asks the handler what to do: send some pieces (with pauses between them), then
// keep the connection for the next request, close it, or stay silent. Every wait is bounded;
// stop() (or the destructor) ends it within about a second.
class FakeHttpServer {
  public:
    struct Reply {
        std::vector<std::string> pieces;  // sent in order
        int pauseMs = 0;                  // between pieces
        bool close = false;               // close the connection after the reply
        bool silent = false;              // send nothing, keep the connection open
    };
    using Handler = std::function<Reply(const std::string& request)>;

    // Listens on address:0 (host byte order). valid() tells whether it could.
    FakeHttpServer(std::uint32_t address, Handler handler);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    bool valid() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    std::string hostPort() const;

    void stop();

    struct Seen {
        int connection;  // 0, 1, ... in order of acceptance
        std::string request;
    };
    std::vector<Seen> requests();
    int connections() const { return connections_.load(); }

    // A response with the given status and body, Content-Length set, and extra head lines.
    static std::string response(const std::string& body, const std::string& extraHead = "",
                                const std::string& status = "200 OK");

  private:
    void acceptLoop();
    void serve(net::Socket connection, int index);

    Handler handler_;
    net::NetworkingScope scope_;
    net::Socket listener_;
    std::uint32_t address_ = 0;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};
