#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace fake {

// The mDNS answer of a Whisperplay receiver at address:port named name: an A record for its
// host, the PTR record of the DNS-SD browse when withPtr, then the SRV record of its instance
// and the TXT record with "n=" and the name.
std::vector<std::uint8_t> whisperplayMdnsAnswer(std::uint32_t address, std::uint16_t port,
                                                const std::string& name, bool withPtr);

// A Whisperplay receiver on a LAN address. It answers the mDNS questions for
// _amzn-wplay._tcp.local (the SRV question that receivers answer, and the DNS-SD PTR browse)
// to the mDNS group, and takes Whisperlink connections, recording each one's bytes until the
// sender's half-close; then it closes the connection without an answer.
//
// Create it inside the namespace whose address it has: its sockets and threads stay there.
class WhisperplayReceiver {
  public:
    WhisperplayReceiver(std::uint32_t address, std::string name, std::uint16_t port = 0);
    ~WhisperplayReceiver();
    WhisperplayReceiver(const WhisperplayReceiver&) = delete;
    WhisperplayReceiver& operator=(const WhisperplayReceiver&) = delete;

    bool valid() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    std::uint16_t port() const { return port_; }

    int questionsAnswered() const { return answered_.load(); }
    // Waits at most timeoutMs until count connections have ended with the sender's half-close.
    bool waitForPushes(std::size_t count, int timeoutMs);
    // The bytes of each connection that ended with a half-close, in that order.
    std::vector<std::string> pushes();
    // Connections that broke or ran out of time before the half-close.
    int brokenConnections() const { return broken_.load(); }

    void stop();

  private:
    void answerQuestions();
    void acceptPushes();
    void record(net::Socket connection);

    std::uint32_t address_;
    std::string name_;
    std::uint16_t port_ = 0;
    std::string error_;
    net::NetworkingScope networking_;
    net::Socket mdns_;
    net::Socket listener_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> answered_{0};
    std::atomic<int> broken_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> pushes_;
    std::vector<std::thread> connections_;
    std::thread mdnsThread_;
    std::thread acceptThread_;
};

}  // namespace fake
