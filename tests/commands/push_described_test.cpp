// CTest label: threads
// The Push button's three address sources reaching a renderer that checks what it is told
// an item is, over loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/push.h"
#include "push/push.h"
#include "server/media_session.h"
#include "support/ansi_gbk.h"
#include "support/didl_renderers.h"
#include "support/fake_renderer.h"
#include "ui/memory_ui.h"

namespace {

using fake::TypeCheckingRenderer;

// Each case gets its own fake renderer on a loopback port. The record points the push at that
// port, under the control path the fake answers on, as an AVTransport device.
RecordRef loopbackRenderer(std::uint16_t port) {
    return fake::loopbackDevice(DEVICE_KIND_AVTRANSPORT, port, "/upnp/control/rendertransport1");
}

// The actions a successful push sends, in this order: Stop, then SetAVTransportURI, then Play. Any
// missing, extra or reordered action fails the comparison.
const std::vector<std::string> kPushed = {"Stop", "SetAVTransportURI", "Play"};

// What the renderer must read back from the item's metadata: its title, MIME type and UPnP class.
struct Described {
    std::string title, mime, upnpClass;
};

TEST(PushDescribed, EachSourceIsTitledAndTypedAndPlays) {
    REQUIRE_GBK_ANSI();
    struct Source {
        const char* name;
        // Picks how the loop sets up the window. Row inserts a channel row and switches to the
        // list page. Typed and LocalFile both fill the address edit, and differ only in whether
        // the edit is enabled: enabled means a typed URL, disabled means the text is a local path.
        enum { Typed, Row, LocalFile } kind;
        std::string text;  // the address edit's text, or the row's name
        std::string url;   // the row's URL
        Described want;
    } sources[] = {
        {"typed URL",
         Source::Typed,
         "http://10.0.0.1/shows/ep%201.mp3?k=1&j=2",
         "",
         {"ep 1.mp3", "audio/mpeg", "object.item.audioItem.musicTrack"}},
        {"typed URL without a name",
         Source::Typed,
         "http://tv.example:8080/",
         "",
         {"tv.example", "video/*", "object.item.videoItem"}},
        // 新闻 & 体育 (news & sports), as the list holds it.
        {"list row",
         Source::Row,
         "\xe6\x96\xb0\xe9\x97\xbb & \xe4\xbd\x93\xe8\x82\xb2",
         "http://10.0.0.1/live.m3u8",
         {"\xe6\x96\xb0\xe9\x97\xbb & \xe4\xbd\x93\xe8\x82\xb2", "video/*",
          "object.item.videoItem"}},
        // 照片 <1>.jpg in GBK.
        {"local file",
         Source::LocalFile,
         "C:\\Pictures\\\xd5\xd5\xc6\xac <1>.jpg",
         "",
         {"\xe7\x85\xa7\xe7\x89\x87 <1>.jpg", "image/jpeg", "object.item.imageItem.photo"}},
    };
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name);
        // A fresh renderer per case, so its recorded actions and metadata belong to this push
        // alone.
        TypeCheckingRenderer renderer;
        // Port 0 means the fake could not listen, and nothing below would reach it.
        ASSERT_NE(renderer.port(), 0);
        ui::MemoryUi ui;
        RecordRef record = loopbackRenderer(renderer.port());
        ui.addDeviceIfAbsent(record->hostPort(), record.get());
        ui.selectDevice(0);
        if (s.kind == Source::Row) {
            ui.insertChannels(0, {{s.text, s.url}});
            // With the list page shown, the selected row, not the address edit, is the source.
            ui.showAddressPage(false);
            ui.selectChannels({0});
        } else {
            ui.setAddressText(s.text);
            ui.enableAddress(s.kind == Source::Typed);
        }
        PushDispatch dispatch = networkPushDispatch();
        dispatch.routeAddress = [](std::string_view) { return std::string("127.0.0.1"); };
        MediaSession session;
        // The empty fallback address is never used, since routeAddress always answers.
        pushToSelectedDevice(ui, session, "", dispatch);

        EXPECT_TRUE(ui.messages().empty());
        EXPECT_EQ(renderer.actions(), kPushed);
        // One entry per SetAVTransportURI the renderer received. An empty entry means that request
        // carried no metadata.
        const auto described = renderer.described();
        ASSERT_EQ(described.size(), 1u);
        ASSERT_TRUE(described[0].has_value());
        EXPECT_EQ(described[0]->title, s.want.title);
        EXPECT_EQ(described[0]->mime, s.want.mime);
        EXPECT_EQ(described[0]->upnpClass, s.want.upnpClass);
    }
}

TEST(PushDescribed, AnIllegalTypeIsRefusedAndTheItemGoesWithoutMetadata) {
    TypeCheckingRenderer renderer;
    ASSERT_NE(renderer.port(), 0);
    ui::MemoryUi ui;
    RecordRef record = loopbackRenderer(renderer.port());
    // A type this renderer does not play: 714, then the URL alone, which it takes.
    const PushItem item{"http://h/a.bin", "a.bin", {"application/octet-stream", MediaKind::Video}};
    // Returns 0 because the retry without metadata was accepted.
    EXPECT_EQ(pushToRenderer(ui, *record.get(), item), 0);
    // The second SetAVTransportURI is the retry after the refusal; Play follows only after it.
    EXPECT_EQ(renderer.actions(),
              (std::vector<std::string>{"Stop", "SetAVTransportURI", "SetAVTransportURI", "Play"}));
    const auto described = renderer.described();
    ASSERT_EQ(described.size(), 2u);
    ASSERT_TRUE(described[0].has_value());
    EXPECT_EQ(described[0]->mime, "application/octet-stream");
    // The retry carries the URL alone, so the renderer read no metadata from it.
    EXPECT_FALSE(described[1].has_value());
    EXPECT_TRUE(ui.messages().empty());
}

}  // namespace
