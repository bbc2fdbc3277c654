// CTest label: threads
#include "commands/search.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/icon.h"
#include "platform/socket.h"
#include "support/fixtures.h"
#include "support/loopback.h"
#include "ui/memory_ui.h"

TEST(SearchCommand, EmptiesTheListDestroyingIconsAndEndsEveryWorkerOnTime) {
    ui::MemoryUi ui;
    RecordRef old = RecordRef::adopt(DeviceRecord::create());
    const std::string png = readTestData("common/icon16.png");
    old->setIcon(
        createIconFromImage(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    ui.addDeviceIfAbsent("10.0.0.1:1", old.get());
    ui.addBareDeviceLine("10.0.0.2:2");  // a line whose record is not attached yet
    ASSERT_TRUE(old->hasIcon());

    DiscoveryOptions options;
    options.searchWindowMs = 300;
    options.listenWindowMs = 600;
    options.mdnsWindowMs = 300;
    options.receiveTimeoutMs = 100;
    loopback::routeToLoopback(options);  // nothing leaves this machine
    WorkerGroup group;
    const auto start = std::chrono::steady_clock::now();
    startSearch(ui, group, options);
    EXPECT_FALSE(old->hasIcon());
    EXPECT_EQ(ui.deviceCount(), 0);
    EXPECT_FALSE(ui.searchEnabled());
    group.joinAll();
    // The listen worker's window plus one receive time-out, with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(600 + 100 + 1500));
    EXPECT_TRUE(ui.searchEnabled());
    EXPECT_EQ(ui.deviceCount(), 0);
    EXPECT_EQ(net::networkingUsers(), 0);
}
