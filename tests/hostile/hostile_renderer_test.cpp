// CTest label: threads
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commands/search.h"
#include "discovery/description_worker.h"
#include "discovery/ssdp.h"
#include "support/fake_http.h"
#include "support/hostile_peers.h"
#include "ui/memory_ui.h"

// Search against renderers that misbehave, over loopback: they answer the M-SEARCH properly
// and then accept and never answer, send megabytes of garbage, close in the middle of the
// description, send a description that never ends, or name an address where nothing
// listens. And an SSDP flood for the whole search window. Search comes back on time, every
// worker ends within its bounds, and the list holds each renderer once with sane fields.

using namespace net;
using Clock = std::chrono::steady_clock;

namespace {

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Starts a Search and waits (at most 5 s) for it to come back, which must be within its
// window and a second. Returns when it started.
Clock::time_point searchUntilItComesBack(ui::MemoryUi& ui, WorkerGroup& group,
                                         const DiscoveryOptions& options) {
    const auto start = Clock::now();
    startSearch(ui, group, options);
    while (!ui.searchEnabled() && msSince(start) < 5000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ui.searchEnabled());
    EXPECT_LT(msSince(start), options.searchWindowMs + 1000);
    return start;
}

using hostile::SearchPeer;
using hostile::ssdpReply;

}  // namespace

TEST(HostileRenderers, SearchComesBackAndEachIsListedOnceWithSaneFields) {
    hostile::RendererFarm farm = hostile::startRenderers();
    ASSERT_TRUE(farm.ok);
    const std::vector<std::string>& hostPorts = farm.hostPorts;

    const DiscoveryOptions options = hostile::loopbackDiscovery();
    SearchPeer peer(options.ssdpTarget, [&](Socket& s, const Endpoint& from) {
        hostile::sendAll(s, from, hostile::ssdpReplies(hostPorts));
    });
    ASSERT_TRUE(peer.ok());

    ui::MemoryUi ui;
    WorkerGroup group;
    const Clock::time_point start = searchUntilItComesBack(ui, group, options);
    group.joinAll();
    // The description workers start within the window and each ends within its bounds: a
    // connection, and a description and icon answer of bounded time each.
    EXPECT_LT(msSince(start), options.searchWindowMs + options.connectTimeoutMs +
                                  2 * options.httpResponseTimeMs + 1500);

    std::vector<std::string> lines = ui.deviceLines(), expected = hostPorts;
    expected[hostile::kBigIcon] += "  Big Icon";
    expected[hostile::kHalfDescription] += "  Half";
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    for (int i = 0; i < ui.deviceCount(); ++i) {
        RecordRef r = ui.deviceRecord(i);
        SCOPED_TRACE(r->hostPort());
        const std::string control = r->controlPath();
        EXPECT_TRUE(control.empty() || control[0] == '/');
        EXPECT_LT(control.size(), 100u);
        if (r->hostPort() == hostPorts[hostile::kHalfDescription]) {
            EXPECT_EQ(r->friendlyName(), u"Half");
        }
        if (r->hostPort() == hostPorts[hostile::kBigIcon]) {
            EXPECT_EQ(r->friendlyName(), u"Big Icon");
            EXPECT_FALSE(r->hasIcon()) << "a cut image is no icon";
        }
    }
    for (auto& s : farm.servers) s->stop();
}

// Thousands of datagrams a second for the whole search window: garbage, other services,
// the same renderer over and over, with the one real reply in the middle of it.
TEST(HostileRenderers, SsdpFloodForTheWholeWindow) {
    FakeHttpServer renderer(LOOPBACK_ADDRESS, hostile::describedAs("Real"));
    ASSERT_TRUE(renderer.valid());
    const DiscoveryOptions options = hostile::loopbackDiscovery();
    int sent = 0;
    long long floodMs = 0;
    SearchPeer peer(options.ssdpTarget, [&](Socket& s, const Endpoint& from) {
        // Until the window has ended.
        sent = hostile::ssdpFlood(s, from, ssdpReply(renderer.hostPort()),
                                  options.searchWindowMs + 200, &floodMs);
    });
    ASSERT_TRUE(peer.ok());

    ui::MemoryUi ui;
    WorkerGroup group;
    searchUntilItComesBack(ui, group, options);
    group.joinAll();
    peer.join();
    ASSERT_GT(floodMs, 0);
    EXPECT_GT(sent * 1000LL / floodMs, 2000) << "the flood was not a flood";
    ASSERT_EQ(ui.deviceLines(), std::vector<std::string>{renderer.hostPort() + "  Real"});
    EXPECT_EQ(ui.deviceRecord(0)->friendlyName(), u"Real");
    // The renderer was asked once, however often it was heard.
    EXPECT_EQ(renderer.requests().size(), 1u);
}

// Distinct made-up renderers, all pointing at a host that accepts and never answers: each
// would hold a description worker for its whole time-out. They are described a bounded
// number at a time, and every one of them still in the end.
TEST(HostileRenderers, MadeUpRenderersAreDescribedABoundedNumberAtATime) {
    FakeHttpServer silent(ANY_ADDRESS, hostile::silent());
    ASSERT_TRUE(silent.valid());
    DiscoveryOptions options = hostile::loopbackDiscovery();
    options.httpResponseTimeMs = 400;
    options.httpReceiveTimeoutMs = 400;
    constexpr int RENDERERS = 120;
    SearchPeer peer(options.ssdpTarget, [&](Socket& s, const Endpoint& from) {
        hostile::sendAll(s, from, hostile::madeUpRendererReplies(RENDERERS, silent.port()));
    });
    ASSERT_TRUE(peer.ok());

    ui::MemoryUi ui;
    WorkerGroup group;
    std::atomic<bool> done{false};
    int peak = 0;
    std::thread watch([&] {
        while (!done.load()) {
            peak = std::max(peak, descriptionWorkersRunning());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto start = Clock::now();
    startSearch(ui, group, options);
    group.joinAll();
    done = true;
    watch.join();
    EXPECT_LT(msSince(start), 20000);
    EXPECT_EQ(ui.deviceCount(), RENDERERS);
    EXPECT_LE(peak, 16);
    EXPECT_GE(peak, 2);
    EXPECT_EQ(descriptionWorkersRunning(), 0);
    EXPECT_EQ(silent.connections(), RENDERERS);
    silent.stop();
}
