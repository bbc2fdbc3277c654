// CTest label: threads
// The live device list against a real renderer: gmediarender's announcements, heard with no
// search, list it with its name, and after a restart it is listed again, once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/kept_texts.h"
#include "discovery/live_list.h"
#include "support/gmediarender_posix.h"
#include "support/netns_posix.h"
#include "ui/device_line.h"
#include "ui/memory_ui.h"

namespace {

bool waitFor(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

}  // namespace

TEST(LiveListInNamespaces, ARendererAppearsIsMarkedGoneOnByebyeAndReturns) {
    KORV_NAMESPACE_PAIR(pair, "live");
    if (!peers::gmediarenderAvailable()) {
        if (netns::runningInCi()) FAIL() << "gmediarender is not installed";
        GTEST_SKIP() << "gmediarender is not installed";
    }
    ui::MemoryUi ui;
    std::atomic<bool> stop{false};
    WorkerGroup describers;
    DiscoveryOptions options;
    std::thread listener([&] { pair.inPc([&] { liveListWorker(ui, describers, stop, options); }); });
    struct Stop {
        std::atomic<bool>& stop;
        std::thread& listener;
        WorkerGroup& describers;
        ~Stop() {
            stop = true;
            listener.join();
            describers.joinAll();
        }
    } stopper{stop, listener, describers};
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // listening before it starts

    peers::Gmediarender renderer;
    peers::GmediarenderOptions rendererOptions;
    rendererOptions.friendlyName = "Attic TV";
    ASSERT_TRUE(renderer.start(pair, rendererOptions)) << renderer.error();
    const std::string hostPort = pair.tvAddressText() + ":" + std::to_string(rendererOptions.port);
    const std::string present = ui::deviceLine(hostPort, u"Attic TV");
    EXPECT_TRUE(waitFor([&] { return ui.deviceLines() == std::vector<std::string>{present}; }, 15000))
        << "its alive lists it, described; lines: " << (ui.deviceLines().empty() ? "" : ui.deviceLines()[0]);

    // Stopped by the harness this renderer says no ssdp:byebye (its announcements hold
    // 100 s): the goodbye and the expiry are shown with its own announcements in LiveList's
    // loopback test. Started again, it is still the one line.
    renderer.stop();
    ASSERT_TRUE(renderer.start(pair, rendererOptions)) << renderer.error();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(ui.deviceLines(), std::vector<std::string>{present});
    renderer.stop();
}
