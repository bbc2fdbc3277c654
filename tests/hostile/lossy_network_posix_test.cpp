// CTest label: threads
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "commands/search.h"
#include "support/avahi_posix.h"
#include "support/gmediarender_posix.h"
#include "support/netns_posix.h"
#include "ui/device_line.h"
#include "ui/memory_ui.h"

// Search on a network that loses packets: both namespaces drop 30% of what arrives, at
// random, with an nftables input chain (there is no netem here). A real renderer
// (gmediarender) and a real mDNS responder (avahi) must be listed by nearly every Search.

namespace {

// Drops three packets in ten arriving on any interface but loopback.
bool addRandomLoss(const netns::NamespacePair& pair, bool pcSide, std::string* error) {
    const std::vector<std::string> commands = {
        "add table inet korvloss",
        "add chain inet korvloss input { type filter hook input priority 0 ; policy accept ; }",
        "add rule inet korvloss input iifname != \"lo\" numgen random mod 10 < 3 counter drop",
    };
    for (const std::string& c : commands) {
        std::string out;
        const int status = pcSide ? pair.runInPc({"nft", c}, &out) : pair.runInTv({"nft", c}, &out);
        if (status != 0) {
            *error = "nft " + c + ": " + out;
            return false;
        }
    }
    return true;
}

// How many packets the rule dropped (from the counter nft prints for the chain).
long droppedPackets(const netns::NamespacePair& pair, bool pcSide) {
    std::string out;
    const std::vector<std::string> argv = {"nft", "list", "chain", "inet", "korvloss", "input"};
    if (pcSide) {
        pair.runInPc(argv, &out);
    } else {
        pair.runInTv(argv, &out);
    }
    const std::size_t at = out.find("counter packets ");
    return at == std::string::npos ? -1 : std::atol(out.c_str() + at + 16);
}

}  // namespace

TEST(LossyNetwork, EveryDeviceIsFoundInNineteenOfTwentySearches) {
    KORV_NAMESPACE_PAIR(pair, "loss");
    if (!peers::gmediarenderAvailable() || !peers::avahiAvailable()) {
        if (netns::runningInCi()) FAIL() << "gmediarender or avahi-daemon is not installed";
        GTEST_SKIP() << "gmediarender or avahi-daemon is not installed";
    }
    std::string out;
    if (pair.runInPc({"nft", "--version"}, &out) != 0) {
        if (netns::runningInCi()) FAIL() << "nft is not available: " << out;
        GTEST_SKIP() << "nft is not available (Debian package nftables)";
    }
    peers::Gmediarender renderer;
    ASSERT_TRUE(renderer.start(pair)) << renderer.error();
    peers::AvahiResponder receiver;
    ASSERT_TRUE(receiver.start(pair)) << receiver.error();
    // Loss only once both peers are up: their start-up is not what is tested.
    std::string error;
    ASSERT_TRUE(addRandomLoss(pair, true, &error)) << error;
    ASSERT_TRUE(addRandomLoss(pair, false, &error)) << error;

    const std::string rendererLine =
        pair.tvAddressText() + ":" + std::to_string(renderer.options().port);
    const std::string receiverLine = pair.tvAddressText() + ":53725";

    // The program's windows and query rounds; the description fetch may take a little less
    // time, its fields are not what is counted here.
    DiscoveryOptions options;
    options.listenWindowMs = 5000;
    options.connectTimeoutMs = 2000;
    options.httpResponseTimeMs = 3000;

    constexpr int SEARCHES = 20;
    std::map<std::string, int> found;
    std::vector<std::string> misses;
    for (int i = 0; i < SEARCHES; ++i) {
        ui::MemoryUi ui;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(pair.inPc([&] {
            WorkerGroup group;
            startSearch(ui, group, options);
            group.joinAll();
        }));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
        EXPECT_TRUE(ui.searchEnabled());
        std::string lines;
        for (const std::string& line : ui.deviceLines()) {
            ++found[std::string(ui::deviceLineAddress(line))];  // named or not yet
            lines += line + " ";
        }
        if (lines.find(rendererLine) == std::string::npos ||
            lines.find(receiverLine) == std::string::npos) {
            misses.push_back("search " + std::to_string(i) + " listed: " + lines);
        }
        // Nothing else: no device made up from damaged datagrams.
        EXPECT_LE(ui.deviceCount(), 2) << lines;
    }
    std::string missText;
    for (const std::string& m : misses) missText += m + "\n";
    EXPECT_GE(found[rendererLine], SEARCHES - 1) << missText;
    EXPECT_GE(found[receiverLine], SEARCHES - 1) << missText;
    // The loss was real, on both sides.
    const long droppedPc = droppedPackets(pair, true), droppedTv = droppedPackets(pair, false);
    EXPECT_GT(droppedPc, 0);
    EXPECT_GT(droppedTv, 0);
    std::cout << "[ found    ] renderer " << found[rendererLine] << "/" << SEARCHES << ", receiver "
              << found[receiverLine] << "/" << SEARCHES << "; dropped " << droppedPc
              << " packets arriving at the pc, " << droppedTv << " at the tv\n"
              << missText;
}
