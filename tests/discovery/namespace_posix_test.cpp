// CTest label: threads
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "commands/search.h"
#include "discovery/mdns.h"
#include "platform/icon.h"
#include "support/avahi_posix.h"
#include "support/fake_http.h"
#include "support/gmediarender_posix.h"
#include "support/netns_posix.h"
#include "ui/memory_ui.h"

// Discovery over real multicast between two network namespaces: the program's workers run in
// the pc namespace, real and fake receivers in the tv namespace.

using namespace net;

namespace {

// Copies the icon's bytes out while inside withIcon's callback. The result is empty if
// iconImageBytes reports no image.
std::string iconBytes(DeviceRecord* record) {
    std::string bytes;
    record->withIcon([&](IconHandle icon) {
        const std::uint8_t* b = nullptr;
        std::size_t n = 0;
        if (iconImageBytes(icon, &b, &n)) bytes.assign(reinterpret_cast<const char*>(b), n);
    });
    return bytes;
}

// Runs a whole Search in the pc namespace and waits for every worker it started.
void searchInPc(const netns::NamespacePair& pair, ui::MemoryUi& ui,
                const DiscoveryOptions& options) {
    // inPc must report true. joinAll inside it waits for every worker the search started, so the
    // UI holds its final lines once this returns.
    ASSERT_TRUE(pair.inPc([&] {
        WorkerGroup group;
        startSearch(ui, group, options);
        group.joinAll();
    }));
}

}  // namespace

TEST(DiscoveryInNamespaces, RealRendererIsListedOnceWithNameControlPathAndIcon) {
    KORV_NAMESPACE_PAIR(pair, "gmr");
    peers::Gmediarender renderer;
    peers::GmediarenderOptions rendererOptions;
    rendererOptions.friendlyName = "Bedroom TV";
    ASSERT_TRUE(renderer.start(pair, rendererOptions)) << renderer.error();

    // The listen window is set to 5 s and the mDNS window to 500 ms, which keeps the run under the
    // 15 s checked below.
    DiscoveryOptions options;  // the real groups and ports; the search keeps its 5 s for MX:3
    options.listenWindowMs = 5000;
    options.mdnsWindowMs = 500;
    ui::MemoryUi ui;
    const auto start = std::chrono::steady_clock::now();
    searchInPc(pair, ui, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    // Search must be enabled again once every worker has finished.
    EXPECT_TRUE(ui.searchEnabled());

    const std::string hostPort = pair.tvAddressText() + ":" + std::to_string(rendererOptions.port);
    // One line per renderer: host:port, two spaces, then the friendly name. The renderer's log is
    // printed on failure.
    ASSERT_EQ(ui.deviceLines(), std::vector<std::string>{hostPort + "  Bedroom TV"})
        << renderer.log();
    RecordRef r = ui.deviceRecord(0);
    EXPECT_EQ(r->kind(), DEVICE_KIND_AVTRANSPORT);
    EXPECT_EQ(r->ipAddress(), pair.tvAddressText());
    EXPECT_EQ(r->port(), rendererOptions.port);
    EXPECT_EQ(r->descriptionPath(), "/description.xml");
    EXPECT_EQ(r->controlPath(), "/upnp/control/rendertransport1");
    EXPECT_EQ(r->friendlyName(), u"Bedroom TV");
    // The renderer closes after the description; the icon still arrives, whole.
    const std::string icon = iconBytes(r.get());
    ASSERT_GT(icon.size(), 100u);
    // Starts with the 8-byte PNG signature. IEND, the type of the last chunk, sits 8 bytes before
    // the end, followed by its 4-byte CRC.
    EXPECT_EQ(icon.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(icon.substr(icon.size() - 8, 4), "IEND");
}

TEST(DiscoveryInNamespaces, StandardResponderAvahiIsFoundThroughThePtrBrowse) {
    KORV_NAMESPACE_PAIR(pair, "avahi");
    peers::AvahiResponder avahi;
    peers::AvahiService service;
    service.txtName = "Den Stick";
    service.port = 53725;
    ASSERT_TRUE(avahi.start(pair, service)) << avahi.error();

    ui::MemoryUi ui;
    DiscoveryOptions options;
    // Short SSDP windows and a 3 s mDNS window leave time for the PTR browse and the lookups that
    // follow it.
    options.searchWindowMs = 500;
    options.listenWindowMs = 500;
    options.mdnsWindowMs = 3000;
    searchInPc(pair, ui, options);

    const std::string expected = pair.tvAddressText() + ":53725  Den Stick";
    ASSERT_EQ(ui.deviceLines(), std::vector<std::string>{expected}) << avahi.log();
    RecordRef r = ui.deviceRecord(0);
    EXPECT_EQ(r->kind(), DEVICE_KIND_WHISPERPLAY);
    EXPECT_EQ(r->ipAddress(), pair.tvAddressText());
    EXPECT_EQ(r->port(), 53725);
    EXPECT_EQ(r->friendlyName(), u"Den Stick");
}

TEST(DiscoveryInNamespaces, FakePeersHostileDatagramsAndAnnouncementsOverMulticast) {
    KORV_NAMESPACE_PAIR(pair, "fake");
    // A fake renderer's web server in the tv namespace (its threads live there).
    std::unique_ptr<FakeHttpServer> web;
    pair.inTv([&] {
        // Every request gets the same description, whose relative controlURL "c" must resolve
        // against /d.xml. The reply closes the connection after it is sent.
        web = std::make_unique<FakeHttpServer>(pair.tvAddress(), [](const std::string&) {
            FakeHttpServer::Reply r;
            r.close = true;
            r.pieces = {FakeHttpServer::response(
                "<?xml?><friendlyName>Hall</friendlyName><service><serviceType>urn:schemas-upnp-"
                "org:service:AVTransport:1</serviceType><controlURL>c</controlURL></service>",
                "Connection: close\r\n")};
            return r;
        });
    });
    ASSERT_TRUE(web && web->valid());

    // A fake Whisperplay receiver that answers the SRV question to the group, as receivers
    // do, after hostile datagrams; and a renderer that only announces itself (NOTIFY).
    std::vector<std::uint8_t> answer = {0, 0, 0x84, 0, 0, 0, 0, 3, 0, 0, 0, 0};
    // Writes each label with a length-byte prefix, then the terminating zero byte of the name.
    auto name = [&](std::initializer_list<const char*> labels) {
        for (const char* l : labels) {
            answer.push_back(static_cast<std::uint8_t>(std::strlen(l)));
            answer.insert(answer.end(), l, l + std::strlen(l));
        }
        answer.push_back(0);
    };
    // The class is written as 0x8001: IN with mDNS's cache-flush bit set. TTL is 120, followed by
    // a big-endian data length and the data.
    auto rr = [&](std::uint16_t type, std::vector<std::uint8_t> data) {
        answer.insert(answer.end(),
                      {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0x80,
                       1, 0, 0, 0, 120, static_cast<std::uint8_t>(data.size() >> 8),
                       static_cast<std::uint8_t>(data.size())});
        answer.insert(answer.end(), data.begin(), data.end());
    };
    name({"stick", "local"});
    rr(1, {192, 168, 77, 2});
    name({"Stick", "_amzn-wplay", "_tcp", "local"});
    // SRV data: priority 0, weight 0, port 0x1F90 (8080), then target stick.local as labels.
    rr(33, {0, 0, 0, 0, 0x1F, 0x90, 5, 's', 't', 'i', 'c', 'k', 5, 'l', 'o', 'c', 'a', 'l', 0});
    name({"Stick", "_amzn-wplay", "_tcp", "local"});
    // A TXT with one entry of length 7: n=Stick.
    rr(16, {7, 'n', '=', 'S', 't', 'i', 'c', 'k'});

    std::string heardQuery;
    std::promise<void> listening;
    std::thread peer([&] {
        pair.inTv([&] {
            NetworkingScope scope;
            Socket mdns = Socket::udp();
            const bool bound = mdns.bind({ANY_ADDRESS, 5353}, true) == NetError::None;
            const bool joined =
                bound && mdns.joinMulticast(0xE00000FB, pair.tvAddress()) == NetError::None;
            // Set before the ASSERT, so the main thread is released even if joining the group
            // failed.
            listening.set_value();
            ASSERT_TRUE(joined);
            char buf[1500];
            // Waits up to ten times 500 ms for a 40-byte query with 0x21 (SRV, type 33) at byte
            // 37; a PTR query has 0x0C there.
            for (int i = 0; i < 10 && heardQuery.empty(); ++i) {
                if (mdns.waitReadable(500) != NetError::None) continue;
                IoResult r = mdns.receiveFrom(buf, sizeof buf);
                if (r.ok() && r.bytes == 40 && buf[37] == 0x21) heardQuery.assign(buf, r.bytes);
            }
            const Endpoint mdnsGroup{0xE00000FB, 5353};
            // 1024 bytes of 0xC0 form compression pointers throughout and must be ignored.
            const std::string junk(1024, '\xc0');  // pointers everywhere
            mdns.sendTo(junk.data(), junk.size(), mdnsGroup);
            // The answer cut to 60 bytes, sent before the whole answer.
            std::vector<std::uint8_t> truncated(answer.begin(), answer.begin() + 60);
            mdns.sendTo(truncated.data(), truncated.size(), mdnsGroup);
            // The whole answer is sent twice, yet the test expects the receiver listed only once.
            mdns.sendTo(answer.data(), answer.size(), mdnsGroup);
            mdns.sendTo(answer.data(), answer.size(), mdnsGroup);

            Socket ssdp = Socket::udp();
            ssdp.setMulticastInterface(pair.tvAddress());
            const std::string notify =
                "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: "
                "urn:schemas-upnp-org:service:AVTransport:1\r\nNTS: ssdp:alive\r\nLOCATION: "
                "http://" +
                web->hostPort() + "/d.xml\r\n\r\n";
            const std::string flood = "AVTransport http://" + std::string(2000, '1');
            for (int i = 0; i < 3; ++i) {
                ssdp.sendTo(flood.data(), flood.size(), {0xEFFFFFFA, 1900});
                ssdp.sendTo(notify.data(), notify.size(), {0xEFFFFFFA, 1900});
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    });

    // The receiver must be in the group before the query goes out.
    EXPECT_EQ(listening.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ui::MemoryUi ui;
    DiscoveryOptions options;
    options.searchWindowMs = 1000;
    options.listenWindowMs = 2500;
    options.mdnsWindowMs = 2500;
    searchInPc(pair, ui, options);
    peer.join();

    // The receiver heard exactly the program's SRV query.
    EXPECT_EQ(heardQuery, std::string(MDNS_QUERY.begin(), MDNS_QUERY.end()));
    auto lines = ui.deviceLines();
    std::sort(lines.begin(), lines.end());
    // The receiver's line takes its port, 8080, from the SRV; the renderer's line takes its host
    // from its NOTIFY's LOCATION. Both lists are sorted because the order of arrival varies.
    std::vector<std::string> expected = {"192.168.77.2:8080  Stick", web->hostPort() + "  Hall"};
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(lines, expected);
    for (int i = 0; i < ui.deviceCount(); ++i) {
        RecordRef r = ui.deviceRecord(i);
        if (r->kind() == DEVICE_KIND_WHISPERPLAY) {
            EXPECT_EQ(r->friendlyName(), u"Stick");
        } else {
            EXPECT_EQ(r->friendlyName(), u"Hall");
            // controlURL "c" resolved against /d.xml gives /c.
            EXPECT_EQ(r->controlPath(), "/c");
        }
    }
}

TEST(DiscoveryInNamespaces, ASilentNetworkGivesSearchBackOnTime) {
    KORV_NAMESPACE_PAIR(pair, "quiet");
    ui::MemoryUi ui;
    // The default windows: the search worker's 5 s, the listener's 10 s and the mDNS worker's 5 s.
    DiscoveryOptions options;  // the program's own windows: 5 s, 10 s, 5 s
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(pair.inPc([&] {
        WorkerGroup group;
        startSearch(ui, group, options);
        // Search comes back after the search worker's 5 s, while the listener still runs.
        while (!ui.searchEnabled() &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(8)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const auto back = std::chrono::steady_clock::now() - start;
        // Search must come back between 5 and 6.5 s, while the listener keeps running.
        EXPECT_GE(back, std::chrono::milliseconds(5000));
        EXPECT_LT(back, std::chrono::milliseconds(6500));
        group.joinAll();
    }));
    const auto all = std::chrono::steady_clock::now() - start;
    // All workers end between 10 and 12 s, bounded by the 10 s listen window.
    EXPECT_GE(all, std::chrono::milliseconds(10000));
    EXPECT_LT(all, std::chrono::milliseconds(12000));
    // Nothing answered, so nothing is listed.
    EXPECT_EQ(ui.deviceCount(), 0);
}
