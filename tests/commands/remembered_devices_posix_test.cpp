// CTest label: threads
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "channels/channel_test_support.h"
#include "commands/kept_settings.h"
#include "commands/remembered_devices.h"
#include "commands/search.h"
#include "discovery/ssdp.h"
#include "discovery/workers.h"
#include "settings/settings_store.h"
#include "support/hostile_peers.h"
#include "ui/device_line.h"
#include "ui/memory_ui.h"

namespace {

// A loopback listener; with a full queue it takes no more connections, and a connect to it
// waits out its whole time, as one to a TV's closed port often does.
class Listener {
  public:
    explicit Listener(bool full) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd_, full ? 0 : 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
            return;
        }
        port_ = ntohs(a.sin_port);
        for (int i = 0; full && i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);  // in progress or queued
            fillers_.push_back(c);
        }
        // The handshakes of the first ones end in the kernel, a moment later.
        if (full) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~Listener() {
        for (int c : fillers_) ::close(c);
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

// The captured reply, naming the receiver at 127.0.0.1:port.
std::string replyAt(int port) {
    std::string reply = hostile::wholeMdnsReply();
    const std::size_t a = reply.find(std::string("\x0a\x4d\x00\x01", 4));
    const std::size_t p = reply.find("\xd1\xdd");  // 53725 in the SRV record
    if (a == std::string::npos || p == std::string::npos) return {};
    reply.replace(a, 4, std::string("\x7f\x00\x00\x01", 4));
    reply[p] = static_cast<char>(port >> 8);
    reply[p + 1] = static_cast<char>(port & 0xFF);
    return reply;
}

}  // namespace

// A remembered receiver is asked quietly at the port it had while the search's reply moves
// it to its new port; the slow answer from the old port does not mark it gone.
TEST(RememberedDevicesPosix, AReceiverMovedWhileItsCheckWaitsIsNotMarkedGone) {
    Listener old(true);
    Listener now(false);
    ASSERT_GT(old.port(), 0);
    ASSERT_GT(now.port(), 0);
    const std::string oldAt = "127.0.0.1:" + std::to_string(old.port());
    const std::string nowAt = "127.0.0.1:" + std::to_string(now.port());
    const std::string reply = replyAt(now.port());
    ASSERT_FALSE(reply.empty());

    TempDir dir;
    settings::SettingsStore store(dir.path());
    ui::MemoryUi ui;
    startKeeping(ui, store);
    store.update([&](settings::Settings& s) {
        s.devices = {{settings::DeviceKind::Whisperplay, oldAt, "Living room TV stick"}};
    });
    const auto started = std::chrono::steady_clock::now();
    listRememberedDevices(ui, false);
    // The reply comes while the check waits at the old port.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    LastSeen lastSeen;
    const std::vector<std::uint8_t> bytes(reply.begin(), reply.end());
    handleMdnsDatagram(bytes.data(), bytes.size(), lastSeen, ui, nullptr, programDiscoveryOptions().refreshed);
    ASSERT_TRUE(waitForDeviceWorkers(std::chrono::seconds(20)));
    // The old port kept the check waiting: the move came while it waited.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    EXPECT_EQ(ui.deviceLines(), std::vector<std::string>{ui::deviceLine(nowAt, u"Living room TV stick")});
    const settings::Settings kept = store.load();
    ASSERT_EQ(kept.devices.size(), 1u);
    EXPECT_EQ(kept.devices[0].location, nowAt);
    stopKeeping();
    ui.resetDevices();
}
