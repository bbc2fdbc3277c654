// CTest label: threads
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "commands/push.h"
#include "commands/search.h"
#include "common/texts.h"
#include "common/utf.h"
#include "server/media_session.h"
#include "support/hostile_peers.h"
#include "support/renderer_zoo.h"
#include "ui/device_line.h"
#include "ui/memory_ui.h"

// Renderers of other UPnP stacks, found by Search and pushed to by the Push command, all
// over loopback: each is listed with its name and gets its control requests at the address
// its description gives, whichever way it writes it.

namespace {

constexpr char kTypedUrl[] = "http://192.168.77.1:8000/video.mp4";

TEST(RendererZoo, EachIsListedWithItsNameAndGetsThePushWhereItsDescriptionSays) {
    for (const zoo::Kind kind : zoo::ALL_KINDS) {
        const std::unique_ptr<zoo::Renderer> renderer = zoo::start(kind);
        SCOPED_TRACE(renderer->what);
        ASSERT_NE(renderer->webPort, 0);

        // Search: the renderer answers the AVTransport:1 search whatever its own version.
        const DiscoveryOptions options = hostile::loopbackDiscovery();
        hostile::SearchPeer peer(options.ssdpTarget, [&](net::Socket& s, const net::Endpoint& from) {
            const std::string reply = hostile::ssdpReply(renderer->hostPort, zoo::DESCRIPTION_PATH);
            s.sendTo(reply.data(), reply.size(), from);
        });
        ASSERT_TRUE(peer.ok());
        ui::MemoryUi ui;
        {
            WorkerGroup group;
            startSearch(ui, group, options);
            group.joinAll();
        }
        const std::string line =
            ui::deviceLine(renderer->hostPort, utf8ToUtf16(renderer->nameUtf8));
        EXPECT_NE(line, renderer->hostPort);
        ASSERT_EQ(ui.deviceLines(), std::vector<std::string>{line});
        const auto described = renderer->descriptionRequests();
        ASSERT_EQ(described.size(), 1u);
        EXPECT_EQ(described[0].head.substr(0, described[0].head.find("\r\n")),
                  std::string("GET ") + zoo::DESCRIPTION_PATH + " HTTP/1.1");
        RecordRef record = ui.deviceRecord(0);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->controlPath(), renderer->controlPath);
        if (kind == zoo::Kind::AvVersion2) {
            EXPECT_EQ(record->renderingControlPath(), "/RC/control");
            EXPECT_EQ(record->renderingControlHostPort(), renderer->hostPort);
        }

        // Push a typed address to it.
        ui.selectDevice(0);
        ui.setAddressText(kTypedUrl);
        MediaSession session;
        pushToSelectedDevice(ui, session, "127.0.0.1", networkPushDispatch());

        const auto requests = renderer->controlRequests();
        if (kind == zoo::Kind::NoControlUrl) {
            EXPECT_TRUE(requests.empty());
            EXPECT_EQ(renderer->web->requests().size(), 1u) << "only the description";
            ASSERT_EQ(ui.messages().size(), 1u);
            EXPECT_EQ(ui.messages()[0].text, texts::kNoControlAddress);
            continue;
        }
        EXPECT_TRUE(ui.messages().empty());
        ASSERT_EQ(requests.size(), 3u);
        const std::vector<std::string> actions = {"Stop", "SetAVTransportURI", "Play"};
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const std::string& head = requests[i].head;
            EXPECT_EQ(requests[i].action, actions[i]);
            EXPECT_EQ(head.substr(0, head.find("\r\n")),
                      "POST " + renderer->controlPath + " HTTP/1.1");
            // Stop names the header "Host", the other two "HOST", as renderers have seen it.
            std::string lower = head;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_NE(lower.find("\r\nhost: " + renderer->controlHostPort + "\r\n"),
                      std::string::npos)
                << head;
        }
        EXPECT_NE(requests[1].body.find(kTypedUrl), std::string::npos);
        if (renderer->control) {
            // The description's server saw the description request and nothing else.
            EXPECT_EQ(renderer->web->requests().size(), 1u);
        }
    }
}

}  // namespace
