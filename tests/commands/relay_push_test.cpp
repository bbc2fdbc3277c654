// CTest label: threads
// Pushes of live channels through a relay: which go through it, what the renderer is then
// given, what the status line says, and when the relay ends.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/playback.h"
#include "commands/push.h"
#include "commands/relay.h"
#include "common/worker_group.h"
#include "push/avtransport_soap.h"
#include "server/media_session.h"
#include "support/playing_renderer.h"
#include "ui/memory_ui.h"

namespace {

template <typename F>
bool eventually(F done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// A relay in memory: it records what it is asked and answers as the test sets it up.
struct FakeRelay {
    std::mutex mutex;
    std::vector<relay::RelayRequest> started;
    std::vector<std::string> ended;
    std::vector<std::string> originAsked;
    std::optional<relay::RelayFailure> refusal;  // start refuses with it
    bool originHls = false;     // what originIsHls answers
    std::string mime = "video/mp2t";
    relay::RelayEvents events;  // the last relay's

    RelayDispatch dispatch() {
        RelayDispatch d;
        d.start = [this](const relay::RelayRequest& request, relay::RelayEvents e)
            -> std::variant<relay::RelayStarted, relay::RelayFailure> {
            std::lock_guard<std::mutex> lock(mutex);
            started.push_back(request);
            events = std::move(e);
            if (refusal) return *refusal;
            return relay::RelayStarted{"http://" + request.host + ":" + std::to_string(request.port) +
                                           "/T0K3N/live.ts",
                                       mime, "1280x720 2.1 Mbps"};
        };
        d.endFor = [this](std::string_view key) {
            std::lock_guard<std::mutex> lock(mutex);
            ended.emplace_back(key);
        };
        d.endAll = [] {};
        d.originIsHls = [this](const std::string& url) {
            std::lock_guard<std::mutex> lock(mutex);
            originAsked.push_back(url);
            return originHls;
        };
        return d;
    }
};

struct Fixture {
    ui::MemoryUi ui;
    MediaSession session;
    FakeRelay relay;
    PushDispatch dispatch;
    RecordRef record = RecordRef::adopt(DeviceRecord::create());
    std::vector<PushItem> pushed;
    int rendererResult = 0;

    explicit Fixture(std::int32_t kind = DEVICE_KIND_AVTRANSPORT) {
        record->setKind(kind);
        record->setIpAddress("192.168.77.2");
        record->setHostPort("192.168.77.2:49494");
        ui.addDeviceIfAbsent("192.168.77.2:49494", record.get());
        ui.selectDevice(0);
        ui.insertChannels(0, {{"Channel One", "http://origin/live/one.m3u8"},
                              {"Two", "http://origin/live/two"},
                              {"Clip", "http://origin/clip.mp4"}});
        dispatch.renderer = [this](ui::Ui&, const DeviceRecord&, const PushItem& item) {
            pushed.push_back(item);
            return rendererResult;
        };
        dispatch.whisperplay = [this](ui::Ui&, const DeviceRecord&, std::string_view url) {
            PushItem item;
            item.url = std::string(url);
            pushed.push_back(item);
            return 0;
        };
        dispatch.routeAddress = [](std::string_view) { return std::optional<std::string>("192.168.77.1"); };
        dispatch.relay = relay.dispatch();
    }
    void pushRow(int row) {
        ui.showAddressPage(false);
        ui.selectChannels({row});
        WorkerGroup workers;
        startPush(ui, session, "10.0.0.1", dispatch, workers, nullptr);
    }
};

}  // namespace

// Every route a push can take, as the renderer then sees it and what the relay is asked.
TEST(RelayedPush, RoutesByChoiceSinkAndUrl) {
    struct {
        const char* what;
        std::int32_t kind;
        int choice;  // the window's combo: 0 auto, 1 always, 2 never
        HlsSink sink;
        int row;
        bool originHls;
        bool relayed;
        bool originAsked;
    } cases[] = {
        {"auto, a TV that does not play HLS", DEVICE_KIND_AVTRANSPORT, 0, HlsSink::DoesNotPlay, 0,
         false, true, false},
        {"auto, a TV that did not say", DEVICE_KIND_AVTRANSPORT, 0, HlsSink::Unknown, 0, false, true,
         false},
        {"auto, a TV that plays HLS", DEVICE_KIND_AVTRANSPORT, 0, HlsSink::Plays, 0, false, false,
         false},
        {"auto, the origin tells it is HLS", DEVICE_KIND_AVTRANSPORT, 0, HlsSink::DoesNotPlay, 1,
         true, true, true},
        {"auto, the origin serves no playlist", DEVICE_KIND_AVTRANSPORT, 0, HlsSink::DoesNotPlay, 1,
         false, false, true},
        {"always, even a TV that plays HLS", DEVICE_KIND_AVTRANSPORT, 1, HlsSink::Plays, 0, false,
         true, false},
        {"never", DEVICE_KIND_AVTRANSPORT, 2, HlsSink::DoesNotPlay, 0, true, false, false},
        {"a receiver plays HLS itself", DEVICE_KIND_WHISPERPLAY, 1, HlsSink::NotAsked, 0, true,
         false, false},
    };
    for (const auto& c : cases) {
        Fixture f(c.kind);
        f.record->setHlsSink(c.sink);
        f.ui.chooseRelay(c.choice);
        f.relay.originHls = c.originHls;
        f.pushRow(c.row);
        ASSERT_EQ(f.pushed.size(), 1u) << c.what;
        EXPECT_EQ(f.relay.started.size(), c.relayed ? 1u : 0u) << c.what;
        EXPECT_EQ(f.relay.originAsked.size(), c.originAsked ? 1u : 0u) << c.what;
        if (c.relayed) {
            EXPECT_EQ(f.pushed[0].url, "http://192.168.77.1:11661/T0K3N/live.ts") << c.what;
            EXPECT_TRUE(f.relay.ended.empty()) << c.what;
        } else {
            EXPECT_EQ(f.pushed[0].url, f.ui.channelCell(c.row, 1)) << c.what;
            // Whatever the device was relayed before stops.
            EXPECT_EQ(f.relay.ended, std::vector<std::string>{"192.168.77.2:49494"}) << c.what;
        }
    }
}

// What the relay is asked for and how the renderer is told of the stream: live MPEG-TS,
// titled by the channel, on the address the TV reaches this machine on.
TEST(RelayedPush, TheRelayRequestAndTheItemTheRendererGets) {
    Fixture f;
    f.record->setHlsSink(HlsSink::DoesNotPlay);
    f.pushRow(0);
    ASSERT_EQ(f.relay.started.size(), 1u);
    const relay::RelayRequest& r = f.relay.started[0];
    EXPECT_EQ(r.playlistUrl, "http://origin/live/one.m3u8");
    EXPECT_EQ(r.channelName, "Channel One");
    EXPECT_EQ(r.deviceKey, "192.168.77.2:49494");
    EXPECT_EQ(r.host, "192.168.77.1");
    EXPECT_EQ(r.port, 11661);
    ASSERT_EQ(f.pushed.size(), 1u);
    const PushItem& item = f.pushed[0];
    EXPECT_EQ(item.title, "Channel One");
    EXPECT_EQ(item.type.mime, "video/mp2t");
    EXPECT_EQ(item.type.kind, MediaKind::Video);
    EXPECT_TRUE(item.type.live);
    EXPECT_EQ(f.ui.statusText(), u"转播中：Channel One 1280x720 2.1 Mbps");
    EXPECT_TRUE(f.ui.messages().empty());

    // Without a route to the device, the window's own address; fMP4 segments go as MP4.
    f.dispatch.routeAddress = [](std::string_view) { return std::optional<std::string>(); };
    f.relay.mime = "video/mp4";
    f.pushRow(0);
    ASSERT_EQ(f.relay.started.size(), 2u);
    EXPECT_EQ(f.relay.started[1].host, "10.0.0.1");
    EXPECT_EQ(f.pushed.back().type.mime, "video/mp4");
    EXPECT_TRUE(f.pushed.back().type.live);
}

TEST(RelayedPush, ATypedAddressIsRelayedToo) {
    Fixture f;
    f.record->setHlsSink(HlsSink::Unknown);
    f.ui.setAddressText("  http://origin/a/index.m3u8\r\n");
    WorkerGroup workers;
    startPush(f.ui, f.session, "10.0.0.1", f.dispatch, workers, nullptr);
    workers.joinAll();
    ASSERT_EQ(f.relay.started.size(), 1u);
    EXPECT_EQ(f.relay.started[0].playlistUrl, "http://origin/a/index.m3u8");
    EXPECT_EQ(f.relay.started[0].channelName, "index.m3u8");
}

TEST(RelayedPush, ALocalFileIsNeverRelayed) {
    Fixture f;
    f.record->setHlsSink(HlsSink::DoesNotPlay);
    f.ui.chooseRelay(1);
    f.ui.setAddressText("C:\\videos\\list.m3u8");
    f.ui.enableAddress(false);
    WorkerGroup workers;
    startPush(f.ui, f.session, "10.0.0.1", f.dispatch, workers, nullptr);
    workers.joinAll();
    EXPECT_TRUE(f.relay.started.empty());
    ASSERT_EQ(f.pushed.size(), 1u);
    EXPECT_NE(f.pushed[0].url.find(":11661/"), std::string::npos);
}

// A relay that cannot start: the renderer is sent nothing, the status line says why, and no
// box interrupts the user. A renderer that refuses the relayed stream ends the relay.
TEST(RelayedPush, FailuresOfTheRelayAndOfTheRenderer) {
    {
        Fixture f;
        f.record->setHlsSink(HlsSink::DoesNotPlay);
        f.relay.refusal = relay::RelayFailure{relay::FailureKind::HttpStatus, 404,
                                              "the channel's playlist: the origin answered HTTP 404"};
        f.pushRow(0);
        EXPECT_TRUE(f.pushed.empty());
        EXPECT_EQ(f.ui.statusText(), u"转播失败：源站找不到该频道（HTTP 404）");
        EXPECT_TRUE(f.ui.messages().empty());
        EXPECT_TRUE(f.ui.pushEnabled());
    }
    {
        Fixture f;
        f.record->setHlsSink(HlsSink::DoesNotPlay);
        f.rendererResult = 1;
        f.pushRow(0);
        ASSERT_EQ(f.pushed.size(), 1u);
        EXPECT_EQ(f.relay.ended, std::vector<std::string>{"192.168.77.2:49494"});
        EXPECT_EQ(f.ui.statusText(), u"推送失败：192.168.77.2:49494");
    }
    {  // No relay engine at all.
        Fixture f;
        f.record->setHlsSink(HlsSink::DoesNotPlay);
        f.dispatch.relay = unavailableRelayDispatch();
        f.pushRow(0);
        EXPECT_TRUE(f.pushed.empty());
        EXPECT_EQ(f.ui.statusText(), u"转播失败：本机无法启动转播");
    }
}

// The status line tells each kind of fault in its own words, an HTTP error with its code, and
// never the English message (kept for logs and korv).
TEST(RelayedPush, FaultsAreToldInTheWindowsWords) {
    using K = relay::FailureKind;
    struct Case {
        K kind;
        int status;
        const char16_t* line;
    } cases[] = {
        {K::HttpStatus, 404, u"转播失败：源站找不到该频道（HTTP 404）"},
        {K::HttpStatus, 410, u"转播失败：源站找不到该频道（HTTP 410）"},
        {K::HttpStatus, 403, u"转播失败：源站拒绝访问（HTTP 403）"},
        {K::HttpStatus, 503, u"转播失败：源站服务器出错（HTTP 503）"},
        {K::HttpStatus, 500, u"转播失败：源站服务器出错（HTTP 500）"},
        {K::HttpStatus, 418, u"转播失败：源站返回错误（HTTP 418）"},
        {K::NotHls, 0, u"转播失败：源站给出的不是 HLS 直播流"},
        {K::RedirectLoop, 0, u"转播失败：源站重定向次数过多（循环重定向）"},
        {K::TooLarge, 0, u"转播失败：频道的播放列表过大"},
        {K::SampleAes, 0, u"转播失败：频道使用 SAMPLE-AES 加密（DRM），无法转播"},
        {K::KeyUnavailable, 0, u"转播失败：无法获取频道的解密密钥"},
        {K::StoppedUpdating, 0, u"转播失败：直播频道已停止更新"},
        {K::SegmentsFailing, 0, u"转播失败：频道的视频分段反复下载失败"},
        {K::Unreachable, 0, u"转播失败：无法连接到源站"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relayFailedStatusLine({c.kind, c.status, "an English message"}), c.line)
            << static_cast<int>(c.kind) << " " << c.status;
    // Every kind has words of its own: none falls through to another's.
    std::set<std::string> seen;
    for (int k = static_cast<int>(K::Other); k <= static_cast<int>(K::SegmentsFailing); ++k) {
        const std::string words = relayFailureWords(static_cast<K>(k), 0);
        EXPECT_FALSE(words.empty()) << k;
        EXPECT_TRUE(seen.insert(words).second) << "kind " << k << " shares its words";
    }
}

// What a running relay tells reaches the status line while its push is the last one; a relay
// that a later push replaced says nothing more.
TEST(RelayedPush, RelayEventsOnTheStatusLine) {
    Fixture f;
    f.record->setHlsSink(HlsSink::DoesNotPlay);
    f.pushRow(0);
    relay::RelayEvents first = f.relay.events;
    ASSERT_TRUE(first);
    first({relay::RelayEvent::Kind::Failed, "192.168.77.2:49494", "Channel One", "",
           "the live channel stopped updating its playlist", relay::FailureKind::StoppedUpdating});
    EXPECT_EQ(f.ui.statusText(), u"转播失败：直播频道已停止更新");
    first({relay::RelayEvent::Kind::Playing, "192.168.77.2:49494", "Channel One", "", ""});
    EXPECT_EQ(f.ui.statusText(), u"转播中：Channel One");

    f.pushRow(2);  // a clip, pushed as it is
    const std::u16string after = f.ui.statusText();
    first({relay::RelayEvent::Kind::Failed, "192.168.77.2:49494", "Channel One", "", "late"});
    first({relay::RelayEvent::Kind::Ended, "192.168.77.2:49494", "Channel One", "", ""});
    EXPECT_EQ(f.ui.statusText(), after);
}

// While the relayed channel plays, the playback page's status line keeps telling the relay;
// Stop ends it.
TEST(RelayedPush, ThePlaybackPageTellsTheRelayAndStopEndsIt) {
    fake::PlayingRenderer tv;
    Fixture f;
    PlaybackController::Options quick;
    quick.pollMs = 50;
    quick.actionTimeouts.answerMs = 500;
    quick.statusTimeouts = quick.actionTimeouts;
    PlaybackController playback(f.ui, quick);
    RecordRef device = tv.device();
    device->setHlsSink(HlsSink::DoesNotPlay);
    f.ui.resetDevices();
    f.ui.addDeviceIfAbsent("127.0.0.1:1  Playing TV", device.get());
    f.ui.selectDevice(0);
    f.ui.showAddressPage(false);
    f.ui.selectChannels({0});
    {
        WorkerGroup workers;
        startPush(f.ui, f.session, "10.0.0.1", f.dispatch, workers, &playback);
    }
    ASSERT_TRUE(eventually([&] { return playback.pollsDone() >= 2; }));
    EXPECT_EQ(f.ui.statusText(), u"转播中：Channel One 1280x720 2.1 Mbps");
    EXPECT_TRUE(f.relay.ended.empty());

    stopPressed(playback, f.dispatch.relay);
    EXPECT_EQ(f.relay.ended, std::vector<std::string>{device->hostPort()});
    ASSERT_TRUE(eventually([&] { return tv.state() == "STOPPED"; }));
}

// A relay that fails is the news until the next push, whether it fails while the renderer is
// still being given the stream or once the TV plays it: neither the push's own words nor the
// renderer stopping (as a TV whose stream ended does) cover it.
TEST(RelayedPush, ARelayFailureStaysOnTheStatusLine) {
    for (const bool duringPush : {true, false}) {
        SCOPED_TRACE(duringPush ? "during the push" : "after the push");
        fake::PlayingRenderer::Options stopped;
        stopped.state = "STOPPED";
        fake::PlayingRenderer tv(stopped);
        Fixture f;
        PlaybackController::Options quick;
        quick.pollMs = 50;
        quick.actionTimeouts.answerMs = 500;
        quick.statusTimeouts = quick.actionTimeouts;
        PlaybackController playback(f.ui, quick);
        RecordRef device = tv.device();
        device->setHlsSink(HlsSink::DoesNotPlay);
        f.ui.resetDevices();
        f.ui.addDeviceIfAbsent("127.0.0.1:1  Playing TV", device.get());
        f.ui.selectDevice(0);
        f.ui.showAddressPage(false);
        f.ui.selectChannels({0});
        const relay::RelayEvent failed{relay::RelayEvent::Kind::Failed, device->hostPort(),
                                       "Channel One", "", "the channel's key: HTTP 404",
                                       relay::FailureKind::KeyUnavailable};
        if (duringPush) {
            f.dispatch.renderer = [&f, failed](ui::Ui&, const DeviceRecord&, const PushItem& item) {
                f.pushed.push_back(item);
                f.relay.events(failed);
                return 0;
            };
        }
        {
            WorkerGroup workers;
            startPush(f.ui, f.session, "10.0.0.1", f.dispatch, workers, &playback);
        }
        ASSERT_EQ(f.pushed.size(), 1u);
        ASSERT_TRUE(eventually([&] { return playback.pollsDone() >= 2; }));
        if (!duringPush) {
            EXPECT_EQ(f.ui.statusText(), u"已停止：Channel One");
            f.relay.events(failed);
        }
        const int polls = playback.pollsDone();
        ASSERT_TRUE(eventually([&] { return playback.pollsDone() >= polls + 3; }));
        EXPECT_EQ(f.ui.statusText(), u"转播失败：无法获取频道的解密密钥");
    }
}

// The DIDL-Lite a renderer reads for a relayed channel.
TEST(RelayedPush, LiveStreamDidlIsByteForByte) {
    MediaType live{"video/mp2t", MediaKind::Video, true};
    EXPECT_EQ(
        buildDidlLite("http://192.168.77.1:11661/T0K3N/ch.ts", "Channel & One", live),
        "<?xml version='1.0' encoding='utf-8' standalone='yes' ?><DIDL-Lite "
        "xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
        "xmlns:sec=\"http://www.sec.co.kr/\" "
        "xmlns:pv=\"urn:korvanstelle:metadata-1-0/pv/\" "
        "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\"><item id=\"id\" parentID=\"0\" "
        "restricted=\"0\"><dc:title>Channel &amp; One</dc:title><upnp:artist>unknow</upnp:artist>"
        "<upnp:class>object.item.videoItem</upnp:class><dc:date>2022-11-24T04:33:12Z</dc:date>"
        "<res protocolInfo=\"http-get:*:video/mp2t:DLNA.ORG_OP=00;DLNA.ORG_CI=0;"
        "DLNA.ORG_FLAGS=01500000000000000000000000000000\" sec:URIType=\"public\">"
        "http://192.168.77.1:11661/T0K3N/ch.ts</res></item></DIDL-Lite>");
}
