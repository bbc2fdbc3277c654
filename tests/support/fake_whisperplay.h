#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/socket.h"

namespace fake {

// A loopback Whisperplay receiver: takes one connection, records every byte until the
// sender's half-close, then answers as scripted and closes (or holds the connection open).
class FakeWhisperplay {
  public:
    struct Script {
        std::string answer;            // sent after the sender's half-close; may be empty
        bool closeAfterAnswer = true;  // false: keep the connection open, silent
    };

    explicit FakeWhisperplay(Script script);
    ~FakeWhisperplay();
    FakeWhisperplay(const FakeWhisperplay&) = delete;
    FakeWhisperplay& operator=(const FakeWhisperplay&) = delete;

    std::uint16_t port() const { return port_; }
    // Waits (bounded) for the sender's half-close; true when it came.
    bool waitHalfClose(int timeoutMs);
    std::string received();
    int connections();

  private:
    void run();

    Script script_;
    net::NetworkingScope networking_;
    net::Socket listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string received_;
    bool halfClosed_ = false;
    int connections_ = 0;
    std::thread thread_;
};

}  // namespace fake
