// CTest label: threads
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/search.h"
#include "platform/adapters.h"
#include "server/file_token.h"
#include "server/local_address.h"
#include "server/media_server.h"
#include "support/client_tools.h"
#include "support/gmediarender_posix.h"
#include "support/netns_posix.h"
#include "ui/memory_ui.h"

// A machine on two networks with the renderer on the second: the first network (the one the
// system routes multicast to, and the first adapter) leads nowhere. Search must still find
// the renderer, and a local file must be offered at an address the renderer can reach.
//
// Built from two namespace pairs: the renderer runs in the tv side of the second pair, whose
// pc end is then moved into the first pair's pc namespace as its second interface.

namespace {

int step(const std::vector<std::string>& argv, std::string* log) {
    std::string out;
    const int status = netns::runCommand(argv, &out);
    if (status != 0) {
        for (const auto& a : argv) *log += a + " ";
        *log += "failed: " + out + "\n";
    }
    return status;
}

}  // namespace

TEST(MultiHomed, RendererOnTheSecondNetworkIsFoundAndReachesTheMediaServer) {
    KORV_NAMESPACE_PAIR(first, "home1");
    KORV_NAMESPACE_PAIR(second, "home2");
    if (!peers::gmediarenderAvailable()) {
        if (netns::runningInCi()) FAIL() << "gmediarender is not installed";
        GTEST_SKIP() << "gmediarender is not installed";
    }
    ASSERT_TRUE(clients::toolAvailable("curl"));

    // The first network: 172.31.1.0/24, nothing on it but the multicast route.
    std::string log;
    for (const auto& [ns, dev, address] :
         {std::tuple{first.pcName(), first.pcInterface(), std::string("172.31.1.1/24")},
          std::tuple{first.tvName(), first.tvInterface(), std::string("172.31.1.2/24")}}) {
        step({"ip", "-n", ns, "addr", "flush", "dev", dev}, &log);
        step({"ip", "-n", ns, "addr", "add", address, "dev", dev}, &log);
    }
    ASSERT_TRUE(log.empty()) << log;

    peers::Gmediarender renderer;
    peers::GmediarenderOptions rendererOptions;
    rendererOptions.friendlyName = "Second Network TV";
    ASSERT_TRUE(renderer.start(second, rendererOptions)) << renderer.error();

    // The second network joins the first pc as its second interface (192.168.77.1/24).
    step(
        {"ip", "-n", second.pcName(), "link", "set", second.pcInterface(), "netns", first.pcName()},
        &log);
    step({"ip", "-n", first.pcName(), "addr", "add", second.pcAddressText() + "/24", "dev",
          second.pcInterface()},
         &log);
    step({"ip", "-n", first.pcName(), "link", "set", second.pcInterface(), "multicast", "on", "up"},
         &log);
    ASSERT_TRUE(log.empty()) << log;

    ui::MemoryUi ui;
    DiscoveryOptions options;  // every interface, the program's windows but shorter waits
    options.listenWindowMs = 3000;
    options.mdnsWindowMs = 500;
    std::string chosenByList, facing;
    ASSERT_TRUE(first.inPc([&] {
        WorkerGroup group;
        startSearch(ui, group, options);
        group.joinAll();
        platform::AdapterAddresses adapters;
        ASSERT_EQ(platform::readAdapterAddresses(&adapters), platform::AdapterListStatus::Ok);
        chosenByList = server::chooseLocalAddress(adapters).value_or("");
        facing = server::localAddressFacing(second.tvAddressText(), chosenByList);
    }));
    const std::string rendererLine =
        second.tvAddressText() + ":" + std::to_string(rendererOptions.port) + "  Second Network TV";
    ASSERT_EQ(ui.deviceLines(), std::vector<std::string>{rendererLine}) << renderer.log();
    RecordRef record = ui.deviceRecord(0);
    EXPECT_EQ(record->friendlyName(), u"Second Network TV");
    EXPECT_EQ(record->controlPath(), "/upnp/control/rendertransport1");

    // The first adapter's address is on the wrong network; the one facing the renderer is not.
    EXPECT_EQ(chosenByList, "172.31.1.1");
    EXPECT_EQ(facing, second.pcAddressText());

    // The renderer's side fetches a served file from that address.
    clients::ScratchDir dir;
    const std::string bytes(300000, 'v');
    ASSERT_TRUE(clients::writeFile(dir.local("clip.mp4"), bytes));
    MediaSession session;
    const std::string token = server::newFileToken();
    session.setFile(dir.local("clip.mp4"), token);
    std::unique_ptr<server::MediaServer> server;
    ASSERT_TRUE(first.inPc([&] {
        server::MediaServerSettings settings;
        settings.port = 0;
        server = server::MediaServer::start(session, settings);
    }));
    ASSERT_TRUE(server);
    std::string out;
    const std::string path = "/" + token + "/clip.mp4";
    const std::string url = "http://" + facing + ":" + std::to_string(server->port()) + path;
    EXPECT_EQ(
        second.runInTv({"curl", "-sS", "--max-time", "10", "-o", dir.shellPath("got.bin"), url},
                       &out, 15000),
        0)
        << out;
    EXPECT_TRUE(clients::readFile(dir.local("got.bin")) == bytes);
    // The address the adapter list gives is one the renderer cannot reach.
    EXPECT_NE(
        second.runInTv({"curl", "-sS", "--max-time", "2", "-o", "/dev/null",
                        "http://" + chosenByList + ":" + std::to_string(server->port()) + path},
                       &out, 5000),
        0);
    server->stop();
}
