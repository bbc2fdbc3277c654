// CTest label: threads
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "platform/socket.h"
#include "common/ipv4.h"
#include "support/gmediarender_posix.h"
#include "support/netns_posix.h"

using namespace net;

namespace {

bool namespaceExists(const std::string& name) {
    struct stat st;
    return stat(("/var/run/netns/" + name).c_str(), &st) == 0;
}

// One HTTP GET over the pair, from the pc side; returns what came back.
std::string httpGet(const netns::NamespacePair& pair, std::uint16_t port, const std::string& path) {
    std::string response;
    pair.inPc([&] {
        NetworkingScope scope;
        Socket s = Socket::tcp();
        if (s.connect({pair.tvAddress(), port}, 2000) != NetError::None) return;
        s.setReceiveTimeout(3000);
        s.sendAll("GET " + path + " HTTP/1.1\r\nHOST: " + pair.tvAddressText() + ":" +
                  std::to_string(port) + "\r\nConnection: close\r\n\r\n");
        char buf[4096];
        for (int i = 0; i < 1000; ++i) {
            IoResult r = s.receive(buf, sizeof buf);
            if (!r.ok()) break;
            response.append(buf, r.bytes);
        }
    });
    return response;
}

}  // namespace

TEST(NamespacePair, MulticastCrossesTheVethAndEverythingIsRemovedAfterwards) {
    std::string pcName, tvName;
    {
        KORV_NAMESPACE_PAIR(pair, "harness");
        pcName = pair.pcName();
        tvName = pair.tvName();
        EXPECT_TRUE(namespaceExists(pcName));
        EXPECT_TRUE(namespaceExists(tvName));

        std::string out;
        ASSERT_EQ(pair.runInTv({"ip", "-4", "addr", "show", "dev", pair.tvInterface()}, &out), 0);
        EXPECT_NE(out.find(pair.tvAddressText() + "/24"), std::string::npos) << out;

        std::uint32_t group = 0;
        ASSERT_TRUE(parseIpv4("239.255.255.250", &group));
        // The tv side listens in the group; the pc side sends to it.
        std::string received;
        Endpoint sender{};
        std::thread listener([&] {
            pair.inTv([&] {
                NetworkingScope scope;
                Socket u = Socket::udp();
                ASSERT_EQ(u.bind({ANY_ADDRESS, 1900}, true), NetError::None);
                ASSERT_EQ(u.joinMulticast(group, pair.tvAddress()), NetError::None);
                ASSERT_EQ(u.setReceiveTimeout(3000), NetError::None);
                char buf[64];
                IoResult r = u.receiveFrom(buf, sizeof buf, &sender);
                if (r.ok()) received.assign(buf, r.bytes);
            });
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pair.inPc([&] {
            NetworkingScope scope;
            Socket u = Socket::udp();
            ASSERT_EQ(u.bind({ANY_ADDRESS, 0}), NetError::None);
            for (int i = 0; i < 5; ++i) {
                ASSERT_TRUE(u.sendTo("M-SEARCH", 8, {group, 1900}).ok());
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        listener.join();
        EXPECT_EQ(received, "M-SEARCH");
        EXPECT_EQ(formatIpv4(sender.address), pair.pcAddressText());
    }
    EXPECT_FALSE(namespaceExists(pcName));
    EXPECT_FALSE(namespaceExists(tvName));
}

TEST(NamespacePair, ThreadsStartedInsideStayInsideAndTheCallerNeverMoves) {
    KORV_NAMESPACE_PAIR(pair, "threads");
    auto canBindTvAddress = [&] {
        NetworkingScope scope;
        Socket u = Socket::udp();
        return u.bind({pair.tvAddress(), 0}) == NetError::None;
    };
    bool inner = false, outer = true;
    pair.inTv([&] {
        std::thread child([&] { inner = canBindTvAddress(); });
        child.join();
    });
    outer = canBindTvAddress();
    EXPECT_TRUE(inner);
    EXPECT_FALSE(outer);
}

TEST(Gmediarender, StartsInTheTvNamespaceAndServesItsDescription) {
    KORV_NAMESPACE_PAIR(pair, "gmr");
    ASSERT_TRUE(peers::gmediarenderAvailable()) << "install the Debian package gmediarender";
    peers::Gmediarender renderer;
    peers::GmediarenderOptions options;
    options.friendlyName = "Harness Renderer";
    ASSERT_TRUE(renderer.start(pair, options)) << renderer.error();
    std::string d = httpGet(pair, static_cast<std::uint16_t>(options.port), "/description.xml");
    EXPECT_NE(d.find("<friendlyName>Harness Renderer</friendlyName>"), std::string::npos) << d;
    EXPECT_NE(d.find("uuid:" + options.uuid), std::string::npos);
    EXPECT_NE(d.find("AVTransport:1"), std::string::npos);
    renderer.stop();
    EXPECT_FALSE(renderer.running());
}
