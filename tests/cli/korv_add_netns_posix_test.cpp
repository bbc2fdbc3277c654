// CTest label: threads
// Devices added by address where multicast does not pass: a real renderer (gmediarender) and
// a real mDNS responder (avahi) in the tv namespace, korv in the pc namespace, and no
// multicast route on either side, so a search finds nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "settings/settings_store.h"
#include "support/avahi_posix.h"
#include "support/client_tools.h"
#include "support/gmediarender_posix.h"
#include "support/korv_program.h"
#include "support/netns_posix.h"

namespace {

using Clock = std::chrono::steady_clock;

// Given to gmediarender as its friendly name; the tests expect it back in korv's "Remembered"
// line, and the status case reaches the renderer by a part of it, "guest room".
constexpr char kRendererName[] = "Guest Room TV";
constexpr char kReceiverName[] = "Hall Stick";
// The port avahi publishes the receiver on; after an add by bare address the receiver is expected
// as the second remembered device, at the tv address and this port.
constexpr int kReceiverPort = 53726;

// One renderer and one mDNS responder in the tv namespace, korv run in the pc namespace with its
// settings in a scratch folder, and IPv4 multicast dropped on both sides. Built once for the whole
// suite and shared by every test.
struct CutStage {
    netns::NamespacePair pair{"korvadd"};
    peers::Gmediarender renderer;
    peers::AvahiResponder avahi;
    clients::ScratchDir dir;
    std::string error;

    // Stops at the first step that fails and returns false with error telling which. Later steps
    // are not tried. The multicast cut is laid last, after both peers have started.
    bool start() {
        if (!pair.valid()) return fail("namespace pair: " + pair.error());
        peers::GmediarenderOptions options;
        options.friendlyName = kRendererName;
        if (!renderer.start(pair, options)) return fail(renderer.error());
        peers::AvahiService service;
        service.instanceName = service.txtName = kReceiverName;
        service.port = kReceiverPort;
        if (!avahi.start(pair, service)) return fail(avahi.error());
        // Multicast cut: every datagram to or from a group dropped on both sides, as an
        // access point that isolates its clients does.
        for (const std::string& ns : {pair.pcName(), pair.tvName()}) {
            std::string out;
            const int rc = netns::runCommand(
                {"ip", "netns", "exec", ns, "nft",
                 "add table ip cut; "
                 "add chain ip cut in { type filter hook input priority 0; }; "
                 "add chain ip cut out { type filter hook output priority 0; }; "
                 "add rule ip cut in ip daddr 224.0.0.0/4 drop; "
                 "add rule ip cut out ip daddr 224.0.0.0/4 drop"},
                &out, 10000);
            // out holds the command's own output, so the message shows why nft refused.
            if (rc != 0) return fail("cannot cut multicast: " + out);
        }
        return true;
    }
    // Always returns false, so each step can end with return fail(...).
    bool fail(std::string why) {
        error = std::move(why);
        return false;
    }
    std::string tv() const { return pair.tvAddressText(); }
    // The renderer's ip:port: the tv address and the port the renderer was started on, as korv
    // prints and stores it.
    std::string rendererAddress() const { return tv() + ":" + std::to_string(renderer.options().port); }

    // Runs the built korv inside the pc namespace through ip netns exec and env.
    // KORVANSTELLE_SETTINGS_DIR points its settings at the scratch folder, so what it remembers
    // can be read back with kept(). The default timeout is 30 s.
    korvprog::Run korv(std::vector<std::string> arguments, int timeoutMs = 30000) {
        std::vector<std::string> argv = {"ip", "netns", "exec", pair.pcName(), "env",
                                         "KORVANSTELLE_SETTINGS_DIR=" + dir.local("settings"),
                                         korvprog::program()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return korvprog::run(argv, timeoutMs);
    }
    settings::Settings kept() { return settings::SettingsStore(dir.local("settings")).load(); }
    // Clears every remembered device, so each test, and each pass of the add loop, starts with
    // none.
    void forgetAll() {
        settings::SettingsStore(dir.local("settings")).update([](settings::Settings& s) { s.devices.clear(); });
    }
};

}  // namespace

class KorvAddWithoutMulticast : public ::testing::Test {
  protected:
    // Leaves stage_ null when namespaces, gmediarender or avahi are missing. The result of start
    // is not checked here; SetUp checks it through stage_->error for each test.
    static void SetUpTestSuite() {
        if (!netns::unavailableReason().empty()) return;
        if (!peers::gmediarenderAvailable() || !peers::avahiAvailable()) return;
        stage_ = new CutStage;
        stage_->start();
    }
    static void TearDownTestSuite() {
        delete stage_;
        stage_ = nullptr;
    }
    // Checks run in order: namespaces first, then the peers (a failure in CI, a skip elsewhere),
    // then a stage that exists and started without error.
    void SetUp() override {
        KORV_REQUIRE_NAMESPACES();
        if (!peers::gmediarenderAvailable() || !peers::avahiAvailable()) {
            if (netns::runningInCi()) FAIL() << "gmediarender or avahi-daemon is not installed";
            GTEST_SKIP() << "gmediarender or avahi-daemon is not installed";
        }
        ASSERT_TRUE(stage_ && stage_->error.empty()) << (stage_ ? stage_->error : "no stage");
        stage_->forgetAll();
    }
    static CutStage* stage_;
};

CutStage* KorvAddWithoutMulticast::stage_ = nullptr;

TEST_F(KorvAddWithoutMulticast, SearchFindsNothingButEachFormOfAddressAddsTheRenderer) {
    CutStage& s = *stage_;
    korvprog::Run r = s.korv({"list", "--wait", "2"});
    // Empty output proves the cut works: whatever the later steps find came from a direct ask, not
    // from a search.
    EXPECT_EQ(r.out, "") << "multicast is cut: a search must find nothing";

    // Three forms of address: the bare tv IP, the renderer's ip:port, and its description URL.
    for (const std::string& address :
         {s.tv(), s.rendererAddress(), "http://" + s.rendererAddress() + "/description.xml"}) {
        s.forgetAll();
        const auto started = Clock::now();
        r = s.korv({"add", address});
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(5)) << address;
        ASSERT_EQ(r.status, 0) << address << ": " << r.err;
        // rfind at position 0 equals 0 only when the output starts with this text.
        EXPECT_EQ(r.out.rfind(std::string("Remembered renderer  ") + s.rendererAddress() + "  " + kRendererName, 0), 0u)
            << address << ": " << r.out;
        const settings::Settings kept = s.kept();
        ASSERT_FALSE(kept.devices.empty()) << address;
        EXPECT_EQ(kept.devices[0].location, "http://" + s.rendererAddress() + "/description.xml") << address;
        // The address alone names the receiver on the same machine too.
        const bool alone = address == s.tv();
        EXPECT_EQ(kept.devices.size(), alone ? 2u : 1u) << address;
        // Guards the index, so a wrong count is reported by the check above and does not read past
        // the end.
        if (alone && kept.devices.size() == 2) {
            // A receiver is kept as a plain ip:port, with no scheme or path.
            EXPECT_EQ(kept.devices[1].location, s.tv() + ":" + std::to_string(kReceiverPort));
            EXPECT_EQ(kept.devices[1].name, kReceiverName);
        }
    }

    // Remembered, it is listed and answers, with no search finding it.
    r = s.korv({"list", "--wait", "1"});
    // The URL form, the last added in the loop, is still remembered here.
    EXPECT_NE(r.out.find(std::string("renderer  ") + s.rendererAddress() + "  " + kRendererName),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("(remembered)\n"), std::string::npos) << r.out;

    // And reached by its name, which no search can find here.
    r = s.korv({"status", "guest room", "--wait", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Either state is accepted, since nothing has been pushed to the renderer.
    EXPECT_TRUE(r.out.rfind("STOPPED", 0) == 0 || r.out.rfind("NO_MEDIA_PRESENT", 0) == 0) << r.out;
}

TEST_F(KorvAddWithoutMulticast, TheReceiverIsFoundByItsUnicastMdnsAnswer) {
    CutStage& s = *stage_;
    const std::string address = s.tv() + ":" + std::to_string(kReceiverPort);
    korvprog::Run r = s.korv({"add", address});
    ASSERT_EQ(r.status, 0) << r.err;
    // Exactly one line: "Remembered", the kind, the address, and the name published in the mDNS
    // answer.
    EXPECT_EQ(r.out, "Remembered receiver  " + address + "  " + kReceiverName + "\n");
    const settings::Settings kept = s.kept();
    ASSERT_EQ(kept.devices.size(), 1u);
    EXPECT_EQ(kept.devices[0].kind, settings::DeviceKind::Whisperplay);
    EXPECT_EQ(kept.devices[0].location, address);
}

TEST_F(KorvAddWithoutMulticast, AClosedPortAndAnAddressWithNoHostAreToldWithinFiveSeconds) {
    CutStage& s = *stage_;
    // On the tv's own subnet, an address no host has (its ARP goes unanswered); and
    // 10.99.0.1, routed nowhere from the pc namespace.
    const std::string tv = s.tv();
    const std::string noHost = tv.substr(0, tv.rfind('.')) + ".99";
    // Four cases: a closed port on a live host, a silent host alone and with a port, and an
    // unrouted address.
    for (const std::string& address : {tv + ":1", noHost, std::string("10.99.0.1"), noHost + ":8080"}) {
        const auto started = Clock::now();
        const korvprog::Run r = s.korv({"add", address});
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(5)) << address;
        // Status 2, and the message names the address and mentions M-SEARCH.
        EXPECT_EQ(r.status, 2) << address << ": " << r.out << r.err;
        EXPECT_NE(r.err.find("no renderer or receiver answered at " + address), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("M-SEARCH"), std::string::npos) << r.err;
    }
    // None of the failed adds left a device remembered.
    EXPECT_TRUE(s.kept().devices.empty());
}
