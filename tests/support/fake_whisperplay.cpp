#include "support/fake_whisperplay.h"

#include <chrono>

#include "support/loopback.h"

namespace fake {

namespace {
constexpr int kPollMs = 20;
}

FakeWhisperplay::FakeWhisperplay(Script script) : script_(std::move(script)) {
    port_ = loopback::listenOnFreePort(listener_);
    if (port_ == 0) return;
    thread_ = std::thread([this] { run(); });
}

FakeWhisperplay::~FakeWhisperplay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

bool FakeWhisperplay::waitHalfClose(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return halfClosed_; });
}

std::string FakeWhisperplay::received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

int FakeWhisperplay::connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

void FakeWhisperplay::run() {
    net::Socket connection;
    while (!stop_) {
        if (listener_.waitReadable(kPollMs) != net::NetError::None) continue;
        if (listener_.accept(&connection) == net::NetError::None) break;
    }
    if (stop_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++connections_;
    }
    char buffer[4096];
    while (!stop_) {
        if (connection.waitReadable(kPollMs) != net::NetError::None) continue;
        const net::IoResult r = connection.receive(buffer, sizeof buffer);
        if (r.error == net::NetError::Closed) {
            std::lock_guard<std::mutex> lock(mutex_);
            halfClosed_ = true;
            changed_.notify_all();
            break;
        }
        if (!r.ok()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buffer, r.bytes);
    }
    if (stop_) return;
    if (!script_.answer.empty()) connection.sendAll(script_.answer);
    if (script_.closeAfterAnswer) return;
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
}

}  // namespace fake
