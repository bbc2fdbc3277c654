// CTest label: threads
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "commands/push.h"
#include "push/push.h"
#include "server/media_http.h"
#include "server/media_server.h"
#include "server/media_session.h"
#include "support/client_tools.h"
#include "support/fake_renderer.h"
#include "support/fixtures.h"
#include "support/strict_renderers.h"
#include "ui/memory_ui.h"

// A local file pushed with the Push command to renderers as strict as the TVs that refused
// our media server: the server's answers must carry what each checks, and each must then
// fetch the whole file.

namespace {

using fake::Strictness;

// The window with the renderer listed and selected and the local file chosen, the media
// server on a free loopback port.
class StrictRendererPush : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.valid());
        server::MediaServerSettings settings;
        settings.port = 0;
        settings.bindAddress = net::LOOPBACK_ADDRESS;
        server_ = server::MediaServer::start(session_, settings);
        ASSERT_TRUE(server_);
    }
    void TearDown() override {
        if (server_) server_->stop();
    }

    // Pushes the file (written under `name`) to the renderer; false when the push failed.
    void push(fake::StrictRenderer& renderer, const std::string& name, const std::string& bytes) {
        const std::string path = dir_.local(name);
        ASSERT_TRUE(clients::writeFile(path, bytes));
        RecordRef record = fake::loopbackDevice(DEVICE_KIND_AVTRANSPORT, renderer.port(),
                                                "/upnp/control/rendertransport1");
        ui_.addDeviceIfAbsent(record->hostPort(), record.get());
        ui_.selectDevice(0);
        ui_.setAddressText(path);
        ui_.enableAddress(false);

        PushDispatch dispatch = networkPushDispatch();
        // The URL names the program's fixed port; this server listens on a free one.
        const auto portPart = [](int port) {
            std::string part(1, ':');
            part += std::to_string(port);
            part += '/';
            return part;
        };
        const std::string fixedPort = portPart(server::MEDIA_SERVER_PORT);
        const std::string port = portPart(server_->port());
        dispatch.renderer = [&](ui::Ui& ui, const DeviceRecord& r, const PushItem& item) {
            PushItem moved = item;
            const std::size_t at = moved.url.find(fixedPort);
            if (at != std::string::npos) moved.url.replace(at, fixedPort.size(), port);
            pushedUrl_ = moved.url;
            return pushToRenderer(ui, r, moved);
        };
        pushToSelectedDevice(ui_, session_, "127.0.0.1", dispatch);
    }

    clients::ScratchDir dir_;
    ui::MemoryUi ui_;
    MediaSession session_;
    std::unique_ptr<server::MediaServer> server_;
    std::string pushedUrl_;
};

TEST_F(StrictRendererPush, EachStrictRendererPlaysThePushedMp4) {
    struct Case {
        Strictness strictness;
        const char* name;
        std::size_t size;  // large enough that a transfer still runs when the index is read
    };
    const Case cases[] = {
        {Strictness::AsksContentFeatures, "clip.mp4", 300 * 1024},
        {Strictness::ChecksMediaType, "Clip #2.MP4", 300 * 1024},
        {Strictness::ReadsIndexBesideTheStream, "movie.mp4", 24 * 1024 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = patternBytes(c.size, static_cast<std::uint32_t>(c.size));
        fake::StrictRenderer renderer(c.strictness, bytes);
        ASSERT_NE(renderer.port(), 0);
        ui_.resetDevices();
        push(renderer, c.name, bytes);
        EXPECT_TRUE(ui_.messages().empty()) << ui_.messages().at(0).text;
        EXPECT_EQ(renderer.actions(),
                  (std::vector<std::string>{"Stop", "SetAVTransportURI", "Play"}));
        EXPECT_TRUE(renderer.played()) << renderer.problems() << pushedUrl_;
    }
}

// What the renderers see on a file the server has no type for: the first refuses the push
// only when the DLNA answer is missing, the second always refuses it.
TEST_F(StrictRendererPush, UnknownTypeIsRefusedOnlyByTheTypeCheck) {
    const std::string bytes = patternBytes(10000, 3);
    {
        fake::StrictRenderer renderer(Strictness::AsksContentFeatures, bytes);
        push(renderer, "notes.xyz", bytes);
        EXPECT_TRUE(ui_.messages().empty());
        EXPECT_TRUE(renderer.played()) << renderer.problems();
    }
    ui_.resetDevices();
    fake::StrictRenderer renderer(Strictness::ChecksMediaType, bytes);
    push(renderer, "notes.xyz", bytes);
    ASSERT_EQ(ui_.messages().size(), 1u);
    EXPECT_NE(ui_.messages()[0].text.find("714"), std::string::npos) << ui_.messages()[0].text;
    EXPECT_FALSE(renderer.played());
}

}  // namespace
