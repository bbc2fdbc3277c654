// CTest label: threads
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "discovery/mdns.h"
#include "discovery/ssdp.h"
#include "discovery/workers.h"
#include "support/fixtures.h"
#include "support/hostile_peers.h"
#include "ui/memory_ui.h"

// mDNS replies cut at every offset, with pointer loops and with counts beyond the packet:
// never a wrong receiver, and the mDNS worker still lists the real one once.

using namespace net;

namespace {

using hostile::cutsAndCounts;
using hostile::kMdnsCaptures;

// Every byte that could start a compression pointer made to point at itself. Some of them
// are not pointers but record data (a port, a TTL), so these may name another port; they
// must still be read within their bytes and never loop.
std::vector<std::string> selfPointers(const std::string& reply) {
    std::vector<std::string> out;
    for (std::size_t i = 12; i + 1 < reply.size(); ++i) {
        if ((static_cast<unsigned char>(reply[i]) & 0xC0) != 0xC0) continue;
        std::string loop = reply;
        loop[i] = static_cast<char>(0xC0 | ((i >> 8) & 0x3F));
        loop[i + 1] = static_cast<char>(i & 0xFF);
        out.push_back(loop);
    }
    return out;
}

}  // namespace

TEST(HostileMdns, DamagedCapturesNeverGiveAWrongReceiver) {
    int readAny = 0;
    for (const char* capture : kMdnsCaptures) {
        const std::string reply = readFixture(capture);
        ASSERT_FALSE(reply.empty()) << capture;
        int read = 0;
        for (const std::string& variant : cutsAndCounts(reply)) {
            // Exactly sized, so that the sanitizers see a read past the datagram.
            const std::vector<std::uint8_t> bytes(variant.begin(), variant.end());
            const auto got = readMdnsReply(bytes.data(), bytes.size());
            if (!got) continue;
            ++read;
            SCOPED_TRACE(std::string(capture) + ", " + std::to_string(bytes.size()) + " bytes");
            EXPECT_EQ(got->address, "10.77.0.1");
            EXPECT_TRUE(got->port == 53725 || got->port == 0) << got->port;
            EXPECT_TRUE(got->name.empty() || got->name == "Living room TV stick") << got->name;
        }
        readAny += read;
        for (const std::string& variant : selfPointers(reply)) {
            const std::vector<std::uint8_t> bytes(variant.begin(), variant.end());
            const auto got = readMdnsReply(bytes.data(), bytes.size());
            if (got) {
                EXPECT_EQ(got->address, "10.77.0.1");
            }
        }
    }
    // Cuts inside a last record that is not the A record lose only what that record held.
    EXPECT_GT(readAny, 0);
}

TEST(HostileMdns, WorkerListsTheRealReceiverOnceAfterHostileReplies) {
    DiscoveryOptions options = hostile::loopbackDiscovery();
    options.mdnsWindowMs = 1500;
    NetworkingScope scope;
    Socket responder = Socket::udp();
    ASSERT_EQ(responder.bind({LOOPBACK_ADDRESS, 0}), NetError::None);
    Endpoint at;
    ASSERT_EQ(responder.localAddress(&at), NetError::None);
    options.mdnsTarget = at;

    ui::MemoryUi ui;
    WorkerGroup group;
    group.start([&] { mdnsSearchWorker(ui, options); });
    char buffer[512];
    Endpoint from{};
    ASSERT_EQ(responder.waitReadable(3000), NetError::None);
    ASSERT_TRUE(responder.receiveFrom(buffer, sizeof buffer, &from).ok());
    hostile::sendAll(responder, from, hostile::damagedThenWholeMdnsReplies());
    // A burst may overflow the worker's receive buffer (Wine's is small): the whole reply
    // comes once more after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    hostile::sendAll(responder, from, {hostile::wholeMdnsReply()});
    group.joinAll();

    // Cut replies that still hold the A and SRV records name the same receiver; the first of
    // them to arrive may lack the TXT record, and the first reply heard makes the line. A
    // whole reply that comes later names it.
    ASSERT_EQ(ui.deviceLines(),
              std::vector<std::string>{std::string(hostile::kMdnsHostPort) + "  Living room TV stick"});
    EXPECT_EQ(ui.deviceRecord(0)->friendlyName(), u"Living room TV stick");
}

// A stranger's reply whose address record names this machine's loopback would make a push
// go to services only this machine can reach.
TEST(HostileMdns, LoopbackAddressesCountOnlyFromThisMachine) {
    std::string reply = readFixture(kMdnsCaptures[0]);
    const std::size_t at = reply.find(std::string("\x0a\x4d\x00\x01", 4));
    ASSERT_NE(at, std::string::npos);
    const Endpoint stranger{0x0A4D0001, 5353};
    const Endpoint self{LOOPBACK_ADDRESS, 5353};
    struct Case {
        const char* address;  // four bytes
        const Endpoint* from;
        bool listed;
    } cases[] = {
        {"\x7f\x00\x00\x01", &stranger, false},
        {"\x00\x00\x00\x00", &stranger, false},
        {"\x7f\x00\x00\x01", &self, true},
        {"\x0a\x4d\x00\x01", &stranger, true},
    };
    for (const Case& c : cases) {
        reply.replace(at, 4, std::string(c.address, 4));
        const std::vector<std::uint8_t> bytes(reply.begin(), reply.end());
        ui::MemoryUi ui;
        LastSeen lastSeen;
        EXPECT_EQ(handleMdnsDatagram(bytes.data(), bytes.size(), lastSeen, ui, c.from), c.listed)
            << static_cast<int>(c.address[0]);
        EXPECT_EQ(ui.deviceCount(), c.listed ? 1 : 0);
    }
}
