// CTest label: threads
#include <gtest/gtest.h>
#include "support/loopback.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "discovery/ssdp.h"
#include "discovery/workers.h"
#include "ui/memory_ui.h"

// Discovery against peers that lose queries or name addresses they should not, over
// loopback.

using namespace net;

namespace {

DiscoveryOptions loopbackOptions() {
    DiscoveryOptions o;
    o.searchWindowMs = 2000;
    o.listenWindowMs = 300;
    o.mdnsWindowMs = 2000;
    o.receiveTimeoutMs = 100;
    o.queryRepeats = 3;
    o.ssdpQueryIntervalMs = 400;
    o.mdnsQueryIntervalMs = 400;
    loopback::routeToLoopback(o);
    o.connectTimeoutMs = 500;
    o.httpReceiveTimeoutMs = 300;
    o.httpResponseTimeMs = 600;
    return o;
}

std::string reply(const std::string& hostPort) {
    return "HTTP/1.1 200 OK\r\nLOCATION: http://" + hostPort +
           "/d.xml\r\nST: urn:schemas-upnp-org:service:AVTransport:1\r\n\r\n";
}

}  // namespace

// On a lossy network the first queries may never arrive. A peer that hears only the later
// rounds is still found, and the rounds come the configured time apart, all of them inside
// the window.
TEST(LossyDiscovery, PeersThatMissTheFirstQueriesAreStillFound) {
    DiscoveryOptions options = loopbackOptions();
    NetworkingScope scope;
    Socket ssdp = Socket::udp();
    Socket mdns = Socket::udp();
    ASSERT_EQ(ssdp.bind(options.ssdpTarget), NetError::None);
    ASSERT_EQ(mdns.bind(options.mdnsTarget), NetError::None);
    const std::string renderer = "127.0.0.1:" + std::to_string(loopback::freePort(false));

    ui::MemoryUi ui;
    WorkerGroup group;
    const auto start = std::chrono::steady_clock::now();
    group.start([&] { ssdpSearchWorker(ui, group, options); });
    group.start([&] { mdnsSearchWorker(ui, options); });

    std::vector<long long> searchTimes;
    int mdnsQueries = 0;
    char buffer[2048];
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1800)) {
        Endpoint from{};
        if (ssdp.waitReadable(20) == NetError::None) {
            const IoResult r = ssdp.receiveFrom(buffer, sizeof buffer, &from);
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(std::string(buffer, r.bytes), MSEARCH_REQUEST);
            searchTimes.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start)
                                      .count());
            // The first search is lost; the renderer answers the second.
            if (searchTimes.size() == 2) {
                const std::string answer = reply(renderer);
                ssdp.sendTo(answer.data(), answer.size(), from);
            }
        }
        if (mdns.waitReadable(20) == NetError::None &&
            mdns.receiveFrom(buffer, sizeof buffer, &from).ok()) {
            ++mdnsQueries;
        }
    }
    group.joinAll();

    ASSERT_EQ(searchTimes.size(), 3u);
    EXPECT_LT(searchTimes[0], 200);
    for (std::size_t i = 1; i < searchTimes.size(); ++i) {
        EXPECT_GE(searchTimes[i] - searchTimes[i - 1], 300) << i;
    }
    EXPECT_EQ(mdnsQueries, 6);  // the SRV and the PTR question, three times
    EXPECT_EQ(ui.deviceLines(), std::vector<std::string>{renderer});
    EXPECT_TRUE(ui.searchEnabled());
}

// A stranger's datagram that points LOCATION at this machine's loopback would make the
// program send requests to services only this machine can reach.
TEST(HostileSsdp, LoopbackLocationsCountOnlyFromThisMachine) {
    const DiscoveryOptions options = loopbackOptions();
    const std::string port = std::to_string(loopback::freePort(false));
    const Endpoint stranger{0xC0A80105, 1900};  // 192.168.1.5
    const Endpoint self{LOOPBACK_ADDRESS, 1900};
    struct Case {
        std::string hostPort;
        const Endpoint* from;
        bool listed;
    } cases[] = {
        {"127.0.0.1:" + port, &stranger, false}, {"127.3.4.5:" + port, &stranger, false},
        {"0.0.0.0:" + port, &stranger, false},   {"127.0.0.1:" + port, &self, true},
        {"127.0.0.2:" + port, nullptr, true},  // sender unknown: as before
    };
    ui::MemoryUi ui;
    {
        WorkerGroup group;
        for (const Case& c : cases) {
            LastSeen lastSeen;
            const std::string datagram = reply(c.hostPort);
            EXPECT_EQ(handleSsdpDatagram(datagram.data(), datagram.size(), lastSeen, ui, group,
                                         options, c.from),
                      c.listed)
                << c.hostPort;
        }
    }
    EXPECT_EQ(ui.deviceLines(),
              (std::vector<std::string>{"127.0.0.1:" + port, "127.0.0.2:" + port}));
}
