#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace fake {

// A small HTTP/1.1 server that serves one file's bytes at one path, whole or by a single
// byte range, one answer per connection. Real players fetch test media from it.
class StaticHttpServer {
  public:
    // Listens on address (port 0: any free port). Create it in the namespace it should
    // serve from: the socket stays there.
    // With bytesPerSecond, the file's bytes trickle out at that rate, like a live stream's;
    // 0 sends them at once. extraHeaders (whole lines) go in every answer's head, as a DLNA
    // media server adds its own.
    StaticHttpServer(std::uint32_t address, std::string path, std::string content,
                     std::string contentType, std::size_t bytesPerSecond = 0,
                     std::string extraHeaders = "");
    ~StaticHttpServer();
    StaticHttpServer(const StaticHttpServer&) = delete;
    StaticHttpServer& operator=(const StaticHttpServer&) = delete;

    bool listening() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    // Request heads received, in order.
    std::vector<std::string> requests();
    // Bytes of the file sent so far, over all answers.
    std::size_t bytesServed() const { return served_; }

  private:
    void run();
    void serve(net::Socket connection);

    std::string path_;
    std::string content_;
    std::string contentType_;
    std::size_t bytesPerSecond_ = 0;
    std::string extraHeaders_;
    net::NetworkingScope networking_;
    net::Socket listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> served_{0};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
    std::thread thread_;
};

}  // namespace fake
