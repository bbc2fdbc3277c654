// CTest label: threads
// A queue of three short files played by the real renderer, one after another, without a
// click: each fetched from the media server and played in order.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/media_queue.h"
#include "push/push.h"
#include "push/renderer_control.h"
#include "server/media_server.h"
#include "server/media_session.h"
#include "support/client_tools.h"
#include "support/gmediarender_posix.h"
#include "support/netns_posix.h"
#include "ui/memory_ui.h"

namespace {

// The renderer record below points RendererControl at this control path.
constexpr char kControlPath[] = "/upnp/control/rendertransport1";

TEST(MediaQueueOnRealRenderer, ThreeFilesArePlayedInOrderWithoutAClick) {
    KORV_NAMESPACE_PAIR(pair, "queue");
    // In CI a missing tool fails the test, so it cannot pass by being skipped; elsewhere it is
    // skipped.
    if (!peers::gmediarenderAvailable() || !clients::toolAvailable("ffmpeg")) {
        if (netns::runningInCi()) FAIL() << "gmediarender or ffmpeg is not installed";
        GTEST_SKIP() << "gmediarender or ffmpeg is not installed";
    }
    clients::ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    std::vector<std::string> paths;
    for (const char* name : {"1 first.webm", "2 second.webm", "3 third.webm"}) {
        std::string log;
        // Each clip runs 2 seconds at 10 frames a second, 20 frames at 96x64, so all three play
        // well within the 40-second deadline below.
        ASSERT_EQ(clients::runShell("ffmpeg -loglevel error -y -f lavfi -i "
                                    "testsrc=duration=2:size=96x64:rate=10 -c:v libvpx -b:v 50k " +
                                        clients::shellQuote(dir.shellPath(name)),
                                    &log, 60000),
                  0)
            << log;
        paths.push_back(dir.local(name));
    }

    MediaSession session;
    std::unique_ptr<server::MediaServer> server;
    pair.inPc([&] {
        server::MediaServerSettings settings;
        settings.bindAddress = pair.pcAddress();
        // The server is bound to the PC address, and that is where the renderer fetches the files
        // from.
        server = server::MediaServer::start(session, settings);
    });
    ASSERT_TRUE(server);

    peers::GmediarenderOptions options;
    options.realTime = true;
    peers::Gmediarender renderer;
    ASSERT_TRUE(renderer.start(pair, options)) << renderer.error();
    RecordRef record = RecordRef::adopt(DeviceRecord::create());
    record->setKind(DEVICE_KIND_AVTRANSPORT);
    record->setIpAddress(pair.tvAddressText());
    record->setPort(options.port);
    record->setHostPort(pair.tvAddressText() + ":" + std::to_string(options.port));
    record->setControlPath(kControlPath);
    RendererControl control(record->snapshot());
    // Its HTTP port opens before its services are registered: wait until it answers.
    bool answering = false;
    // Up to 75 tries, 200 ms apart: about 15 seconds for the renderer to start answering.
    for (int i = 0; i < 75 && !answering; ++i) {
        pair.inPc([&] { answering = control.status().answered(); });
        if (!answering) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(answering) << renderer.log();

    ui::MemoryUi ui;
    MediaQueue::Options o;
    o.fallbackAddress = pair.pcAddressText();
    o.dispatch = networkPushDispatch();
    // Every route lookup answers with the PC address, so each URL handed to the renderer points at
    // the server there.
    o.dispatch.routeAddress = [&](std::string_view) {
        return std::optional<std::string>(pair.pcAddressText());
    };
    std::vector<std::string> handedOver;
    // Wraps the real hand-over to record the last path segment of each URL the renderer took ahead
    // of time.
    o.handOver = [&handedOver](const DeviceRecord& r, const PushItem& item) {
        const bool taken = handOverWithSetNext(r, item);
        if (taken) handedOver.push_back(item.url.substr(item.url.rfind('/') + 1));
        return taken;
    };
    MediaQueue queue(ui, session, nullptr, std::move(o));

    // The playback page's poll, here in the test's thread: every answer goes to the queue,
    // and the track the renderer plays is noted each time it changes.
    std::vector<std::string> played;
    pair.inPc([&] {
        queue.start(record, ui::LocalSelection{paths});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (std::chrono::steady_clock::now() < deadline) {
            const PlaybackStatus s = control.status();
            // A name is noted only while the renderer reports PLAYING and only when it differs
            // from the last one noted, so repeated polls of the same track add nothing.
            if (s.answered() && s.transport.state == "PLAYING") {
                const std::string uri = s.position.trackUri;
                const std::string name = uri.substr(uri.rfind('/') + 1);
                if (!name.empty() && (played.empty() || played.back() != name)) played.push_back(name);
            }
            // Each status, answered or not, goes to the queue, which moves on by it; the loop ends
            // once the queue is no longer active.
            queue.onStatus(s);
            if (!queue.active()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    EXPECT_FALSE(queue.active()) << "the queue did not come to its end\n" << renderer.log();
    // The names come back as they appear in the URLs, with spaces as %20.
    EXPECT_EQ(played, (std::vector<std::string>{"1%20first.webm", "2%20second.webm",
                                                "3%20third.webm"}))
        << renderer.log();
    // The renderer lists SetNextAVTransportURI: each next file was handed over ahead of time.
    EXPECT_EQ(handedOver, (std::vector<std::string>{"2%20second.webm", "3%20third.webm"}));
    // Any message shown to the user counts as a failure.
    for (const auto& m : ui.messages()) ADD_FAILURE() << "message: " << m.text;
    server->stop();
}

}  // namespace
