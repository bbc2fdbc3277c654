#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "discovery/ssdp.h"
#include "discovery/workers.h"
#include "support/fake_http.h"
#include "support/loopback.h"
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

using loopback::freePort;

DiscoveryOptions loopbackOptions() {
    DiscoveryOptions o;
    o.searchWindowMs = 1500;
    o.listenWindowMs = 300;
    o.mdnsWindowMs = 300;
    o.receiveTimeoutMs = 100;
    o.queryRepeats = 1;
    loopback::routeToLoopback(o);
    o.connectTimeoutMs = 1000;
    o.httpReceiveTimeoutMs = 500;
    o.httpResponseTimeMs = 2000;
    return o;
}

std::string ssdpReply(const std::string& hostPort) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=100\r\nEXT:\r\nLOCATION: http://" + hostPort +
           "/description.xml\r\nST: urn:schemas-upnp-org:service:AVTransport:1\r\nUSN: "
           "uuid:x::urn:schemas-upnp-org:service:AVTransport:1\r\n\r\n";
}

std::string garbage(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

// Waits for the search worker's M-SEARCH on `at`, then calls answer(socket, from) once.
class SearchPeer {
  public:
    template <typename Answer>
    SearchPeer(const Endpoint& at, Answer answer) {
        socket_ = Socket::udp();
        ok_ = socket_.bind(at) == NetError::None;
        thread_ = std::thread([this, answer] {
            char buffer[2048];
            Endpoint from;
            if (socket_.waitReadable(3000) != NetError::None) return;
            if (!socket_.receiveFrom(buffer, sizeof buffer, &from).ok()) return;
            answer(socket_, from);
        });
    }
    ~SearchPeer() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return ok_; }

  private:
    NetworkingScope scope_;
    Socket socket_;
    bool ok_ = false;
    std::thread thread_;
};

struct HostileRenderer {
    const char* what;
    FakeHttpServer::Handler handler;
};

}  // namespace

TEST(HostileRenderers, SearchComesBackAndEachIsListedOnceWithSaneFields) {
    const std::string description =
        "<root><friendlyName>Half</friendlyName><serviceType>urn:schemas-upnp-org:service:"
        "AVTransport:1</serviceType><controlURL>/ctl</controlURL>";
    const std::vector<HostileRenderer> renderers = {
        {"accepts and never answers",
         [](const std::string&) {
             FakeHttpServer::Reply r;
             r.silent = true;
             return r;
         }},
        {"answers 10 MB of garbage",
         [](const std::string&) {
             FakeHttpServer::Reply r;
             for (unsigned i = 0; i < 10; ++i) r.pieces.push_back(garbage(1024 * 1024, i));
             r.close = true;
             return r;
         }},
        {"closes in the middle of the description",
         [description](const std::string&) {
             FakeHttpServer::Reply r;
             r.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n" + description};
             r.close = true;
             return r;
         }},
        {"a description that never ends",
         [](const std::string&) {
             FakeHttpServer::Reply r;
             r.pieces.push_back("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<root>");
             for (int i = 0; i < 2000; ++i) r.pieces.push_back(std::string(1024, ' '));
             r.pauseMs = 10;
             return r;
         }},
        {"a chunk that never comes",
         [](const std::string&) {
             FakeHttpServer::Reply r;
             r.pieces = {
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "ffffffffffffffff\r\n<root>"};
             return r;
         }},
        {"a 10 MB icon with a good description",
         [](const std::string& request) {
             FakeHttpServer::Reply r;
             if (request.rfind("GET /icon.png ", 0) == 0) {
                 r.pieces.push_back("HTTP/1.1 200 OK\r\nContent-Length: 10485760\r\n\r\n");
                 for (unsigned i = 0; i < 10; ++i) r.pieces.push_back(garbage(1024 * 1024, i));
             } else {
                 r.pieces = {FakeHttpServer::response(
                     "<root><friendlyName>Big Icon</friendlyName><icon><url>/icon.png</url>"
                     "</icon>AVTransport:1<controlURL>/c</controlURL></root>")};
             }
             return r;
         }},
    };
    std::vector<std::unique_ptr<FakeHttpServer>> servers;
    std::vector<std::string> hostPorts;
    for (const HostileRenderer& r : renderers) {
        servers.push_back(std::make_unique<FakeHttpServer>(LOOPBACK_ADDRESS, r.handler));
        ASSERT_TRUE(servers.back()->valid()) << r.what;
        hostPorts.push_back(servers.back()->hostPort());
    }
    // A LOCATION at another address where nothing listens.
    hostPorts.push_back("127.0.0.2:" + std::to_string(freePort(false)));

    const DiscoveryOptions options = loopbackOptions();
    SearchPeer peer(options.ssdpTarget, [&](Socket& s, const Endpoint& from) {
        for (const std::string& hp : hostPorts) {
            const std::string reply = ssdpReply(hp);
            s.sendTo(reply.data(), reply.size(), from);
        }
    });
    ASSERT_TRUE(peer.ok());

    ui::MemoryUi ui;
    WorkerGroup group;
    const auto start = Clock::now();
    startSearch(ui, group, options);
    while (!ui.searchEnabled() && msSince(start) < 5000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ui.searchEnabled());
    EXPECT_LT(msSince(start), options.searchWindowMs + 1000);
    group.joinAll();
    // The description workers start within the window and each ends within its bounds: a
    // connection, and a description and icon answer of bounded time each.
    EXPECT_LT(msSince(start), options.searchWindowMs + options.connectTimeoutMs +
                                  2 * options.httpResponseTimeMs + 1500);

    std::vector<std::string> lines = ui.deviceLines(), expected = hostPorts;
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    for (int i = 0; i < ui.deviceCount(); ++i) {
        RecordRef r = ui.deviceRecord(i);
        SCOPED_TRACE(r->hostPort());
        const std::string control = r->controlPath();
        EXPECT_TRUE(control.empty() || control[0] == '/');
        EXPECT_LT(control.size(), 100u);
        if (r->hostPort() == hostPorts[2]) {
            EXPECT_EQ(r->friendlyName(), u"Half");
        }
        if (r->hostPort() == hostPorts[5]) {
            EXPECT_EQ(r->friendlyName(), u"Big Icon");
            EXPECT_FALSE(r->hasIcon()) << "a cut image is no icon";
        }
    }
    for (auto& s : servers) s->stop();
}

// Thousands of datagrams a second for the whole search window: garbage, other services,
// the same renderer over and over, with the one real reply in the middle of it.
TEST(HostileRenderers, SsdpFloodForTheWholeWindow) {
    FakeHttpServer renderer(LOOPBACK_ADDRESS, [](const std::string&) {
        FakeHttpServer::Reply r;
        r.pieces = {FakeHttpServer::response(
            "<root><friendlyName>Real</friendlyName>AVTransport:1<controlURL>/c</controlURL>")};
        r.close = true;
        return r;
    });
    ASSERT_TRUE(renderer.valid());
    const DiscoveryOptions options = loopbackOptions();
    std::atomic<int> sent{0};
    long long floodMs = 0;
    SearchPeer peer(options.ssdpTarget, [&](Socket& s, const Endpoint& from) {
        const std::string real = ssdpReply(renderer.hostPort());
        const std::string other =
            "HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.1:9/d.xml\r\nST: "
            "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n";
        const std::string noUrl = "NOTIFY * HTTP/1.1\r\nNT: AVTransport\r\n\r\n";
        const std::string longHost =
            "AVTransport\r\nLOCATION: http://" + std::string(900, '7') + "/d.xml\r\n\r\n";
        const std::string junk = garbage(1024, 5);
        const std::string* kinds[] = {&other, &noUrl, &longHost, &junk, &real};
        const auto floodStart = Clock::now();
        int i = 0;
        // Until the window has ended, in bursts of 50 with a short pause.
        while (msSince(floodStart) < options.searchWindowMs + 200) {
            for (int b = 0; b < 50; ++b, ++i) {
                const std::string& d = *kinds[i % 5];
                if (s.sendTo(d.data(), d.size(), from).ok()) ++sent;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        floodMs = msSince(floodStart);
    });
    ASSERT_TRUE(peer.ok());

    ui::MemoryUi ui;
    WorkerGroup group;
    const auto start = Clock::now();
    startSearch(ui, group, options);
    while (!ui.searchEnabled() && msSince(start) < 5000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ui.searchEnabled());
    EXPECT_LT(msSince(start), options.searchWindowMs + 1000);
    group.joinAll();
    peer.join();
    ASSERT_GT(floodMs, 0);
    EXPECT_GT(sent.load() * 1000LL / floodMs, 2000) << "the flood was not a flood";
    ASSERT_EQ(ui.deviceLines(), std::vector<std::string>{renderer.hostPort()});
    EXPECT_EQ(ui.deviceRecord(0)->friendlyName(), u"Real");
    // The renderer was asked once, however often it was heard.
    EXPECT_EQ(renderer.requests().size(), 1u);
}

// Distinct made-up renderers, all pointing at a host that accepts and never answers: each
// would hold a description worker for its whole time-out. They are described a bounded
// number at a time, and every one of them still in the end.
TEST(HostileRenderers, MadeUpRenderersAreDescribedABoundedNumberAtATime) {
    FakeHttpServer silent(ANY_ADDRESS, [](const std::string&) {
        FakeHttpServer::Reply r;
        r.silent = true;
        return r;
    });
    ASSERT_TRUE(silent.valid());
    DiscoveryOptions options = loopbackOptions();
    options.httpResponseTimeMs = 400;
    options.httpReceiveTimeoutMs = 400;
    constexpr int RENDERERS = 120;
    SearchPeer peer(options.ssdpTarget, [&](Socket& s, const Endpoint& from) {
        for (int i = 1; i <= RENDERERS; ++i) {
            const std::string reply =
                ssdpReply("127.0.1." + std::to_string(i) + ":" + std::to_string(silent.port()));
            s.sendTo(reply.data(), reply.size(), from);
        }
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
