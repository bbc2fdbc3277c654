// CTest label: threads
// Live channels relayed from the real window under Wine, against origins that fail in every
// way a channel's origin does: each fault is told on the status line in the window's words,
// the window answers every message at once meanwhile, no relay thread is left behind, and a
// later push is relayed as usual.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/gui_support.h"
#include "commands/playback.h"
#include "common/ids.h"
#include "platform/codepage.h"
#include "relay/relay.h"
#include "relay/relay_service.h"
#include "support/hls_origin.h"
#include "support/playing_renderer.h"

namespace {

using Clock = std::chrono::steady_clock;
using gui::command;
using gui::pumpUntil;
using gui::selectTab;
using gui::testUi;
using gui::testWindow;

HWND item(int id) {
    return testUi().control(id);
}

long long msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// A live playlist of one-second segments (the shortest target duration there is) named
// PREFIX0.ts, PREFIX1.ts, ... from sequence `first`; with `end`, a finished one.
std::string livePlaylist(const std::string& prefix, int first, int count, bool end = false,
                         const std::string& keyLine = "") {
    std::string p = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" +
                    std::to_string(first) + "\n" + keyLine;
    for (int i = first; i < first + count; ++i) p += "#EXTINF:1.0,\n" + prefix + std::to_string(i) + ".ts\n";
    if (end) p += "#EXT-X-ENDLIST\n";
    return p;
}

constexpr char kHls[] = "application/vnd.apple.mpegurl";

// A TV reading the relayed stream it was given, as a real one does until the stream ends.
class TvReader {
  public:
    explicit TvReader(const std::string& url) {
        // http://HOST:PORT/TOKEN/NAME.ts: read on loopback, wherever HOST is.
        const std::size_t hostStart = url.find("://") + 3;
        const std::size_t pathStart = url.find('/', hostStart);
        const std::size_t colon = url.rfind(':', pathStart);
        const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1, pathStart - colon - 1)));
        const std::string path = url.substr(pathStart);
        thread_ = std::thread([this, port, path] {
            const origin::StreamRead r = origin::readStream(port, path, std::string::npos, 30000);
            head_ = r.head;
            closed_ = r.closed;
            done_ = true;
        });
    }
    ~TvReader() {
        if (thread_.joinable()) thread_.join();
    }
    // Waits (pumping the window's messages) for the stream to end.
    bool waitClosed(int ms) {
        gui::pumpUntil([this] { return done_.load(); }, ms);
        if (!done_.load()) return false;
        thread_.join();
        return closed_;
    }
    std::string head() const { return head_; }

  private:
    std::atomic<bool> done_{false};
    std::string head_;
    bool closed_ = false;
    std::thread thread_;
};

}  // namespace

TEST(RelayWindow, EachFaultOfTheOriginIsToldInWordsWhileTheWindowAnswers) {
    testWindow();
    origin::HlsOrigin origin;
    ASSERT_NE(origin.port(), 0);
    const std::string segment(188 * 64, 'G');
    for (int i = 0; i < 40; ++i) origin.set("/seg/s" + std::to_string(i) + ".ts", {200, segment, "video/mp2t", ""});

    // Faults before anything is sent to the TV.
    origin.set("/nothls.m3u8", {200, "<html><body>Blocked in your region</body></html>", "text/html", ""});
    origin.set("/busy.m3u8", {503, "busy", "text/plain", ""});
    origin.set("/loop.m3u8", {302, "", "text/plain", origin.url("/loop.m3u8")});
    origin.set("/huge.m3u8", {200, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n" + std::string(5 << 20, '#'), kHls, ""});
    origin.set("/drm.m3u8", {200, livePlaylist("/seg/s", 0, 3, false,
                                               "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\"\n"),
                             kHls, ""});
    // Faults while the TV plays.
    origin.set("/nokey.m3u8", {200, livePlaylist("/seg/s", 0, 3, false,
                                                 "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/gone.bin\"\n"),
                               kHls, ""});
    auto vanishAsked = std::make_shared<std::atomic<int>>(0);
    origin.setDynamic("/vanish.m3u8", [vanishAsked] {
        // Read when the relay starts and at its first reload; gone from then on.
        if (++*vanishAsked <= 2) return origin::Answer{200, livePlaylist("/seg/s", 0, 3), kHls, ""};
        return origin::Answer{404, "gone", "text/plain", ""};
    });
    origin.set("/frozen.m3u8", {200, livePlaylist("/seg/s", 0, 3), kHls, ""});
    origin.set("/dead.m3u8", {200, livePlaylist("/dead/d", 0, 5, true), kHls, ""});
    // A channel that works, for after the faults.
    origin.set("/good.m3u8", {200, livePlaylist("/seg/s", 0, 3, true), kHls, ""});

    fake::PlayingRenderer::Options options;
    options.sink = "http-get:*:video/mp4:*,http-get:*:video/mp2t:*,http-get:*:audio/mpeg:*";
    fake::PlayingRenderer tv(options);
    // The page may still follow a renderer of an earlier test, whose next state would take
    // the status line from under a fault's words: it follows nothing until this test pushes.
    programPlayback(testUi()).follow(RecordRef(), "");
    const std::vector<ui::Channel> rowsBefore = testUi().channels();
    testUi().resetDevices();
    RecordRef record = tv.device();
    ASSERT_EQ(testUi().addDeviceIfAbsent("127.0.0.1:" + std::to_string(tv.port()) + "  Playing TV",
                                         record.get()),
              0);
    SendMessageA(item(IDC_DEVICE_LIST), LB_SETCURSEL, 0, 0);
    SendMessageA(item(IDC_RELAY_MODE), CB_SETCURSEL, 0, 0);  // 自动
    ASSERT_EQ(testUi().relayChoice(), 0);

    struct Fault {
        const char* name;
        const char* path;
        const char16_t* line;
        bool whilePlaying;  // the relay starts, the TV is given it, and it fails later
    } faults[] = {
        {"not HLS", "/nothls.m3u8", u"转播失败：源站给出的不是 HLS 直播流", false},
        {"404", "/missing.m3u8", u"转播失败：源站找不到该频道（HTTP 404）", false},
        {"503", "/busy.m3u8", u"转播失败：源站服务器出错（HTTP 503）", false},
        {"redirect loop", "/loop.m3u8", u"转播失败：源站重定向次数过多（循环重定向）", false},
        {"huge playlist", "/huge.m3u8", u"转播失败：频道的播放列表过大", false},
        {"SAMPLE-AES", "/drm.m3u8", u"转播失败：频道使用 SAMPLE-AES 加密（DRM），无法转播", false},
        {"key fails", "/nokey.m3u8", u"转播失败：无法获取频道的解密密钥", true},
        {"404 mid-stream", "/vanish.m3u8", u"转播失败：源站找不到该频道（HTTP 404）", true},
        {"stops updating", "/frozen.m3u8", u"转播失败：直播频道已停止更新", true},
        {"segments fail", "/dead.m3u8", u"转播失败：频道的视频分段反复下载失败", true},
    };
    std::vector<ui::Channel> rows;
    for (const Fault& f : faults) rows.push_back({f.name, origin.url(f.path)});
    rows.push_back({"Good", origin.url("/good.m3u8")});
    testUi().deleteAllChannels();
    testUi().insertChannels(0, rows);
    testUi().clearMessages();
    selectTab(1);
    // The relay's log lines (segments retried and skipped) are kept here, out of the output.
    std::mutex logMutex;
    std::vector<std::string> log;
    relay::setRelayLog([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        log.push_back(line);
    });

    gui::RoundTripProbe throughout(testWindow());
    int row = 0;
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        testUi().selectChannel(row++);
        const std::size_t pushedBefore = tv.uris().size();
        gui::RoundTripProbe probe(testWindow());
        const auto t0 = Clock::now();
        ASSERT_TRUE(gui::pushAndWait(30000)) << "the push never ended";
        std::unique_ptr<TvReader> reader;
        if (f.whilePlaying) {
            // The TV was given the relay and reads it until the relay gives up.
            ASSERT_EQ(tv.uris().size(), pushedBefore + 1);
            EXPECT_NE(tv.uris().back().find(":11661/"), std::string::npos) << tv.uris().back();
            reader = std::make_unique<TvReader>(tv.uris().back());
        } else {
            EXPECT_EQ(tv.uris().size(), pushedBefore) << "the TV was sent a channel that cannot play";
        }
        const bool told = pumpUntil([&] { return testUi().statusText() == f.line; }, 30000);
        const long long toldMs = msSince(t0);
        if (reader) {
            EXPECT_TRUE(reader->waitClosed(10000)) << "the TV's stream never ended";
        }
        probe.stop();
        EXPECT_TRUE(told) << "the status line says: "
                          << codepage::fromUtf16(testUi().statusText(), codepage::CodePage::Utf8);
        std::printf("  %-15s told after %5lld ms; %3d round trips, the longest %3lld ms\n", f.name,
                    toldMs, probe.trips(), probe.longestMs());
        EXPECT_LT(probe.longestMs(), 100) << "the window held a message that long";
        EXPECT_EQ(probe.unanswered(), 0);
        EXPECT_TRUE(testUi().pushEnabled());
    }
    EXPECT_TRUE(gui::saveWindowShot(testWindow(), "relay-failed.bmp"));
    EXPECT_TRUE(testUi().messages().empty()) << "a fault of the origin is not a box to click";
    // Auto relays only for a TV that says it plays no HLS: it was asked.
    const std::vector<std::string> asked = tv.actions();
    EXPECT_NE(std::find(asked.begin(), asked.end(), "GetProtocolInfo"), asked.end());

    // After all of that, a channel that works is relayed: the TV gets the stream, whole.
    testUi().selectChannel(row);
    const std::size_t pushedBefore = tv.uris().size();
    ASSERT_TRUE(gui::pushAndWait(30000));
    ASSERT_EQ(tv.uris().size(), pushedBefore + 1);
    {
        TvReader reader(tv.uris().back());
        EXPECT_TRUE(pumpUntil([] { return testUi().statusText() == u"转播中：Good"; }, 10000));
        EXPECT_TRUE(reader.waitClosed(15000));
        EXPECT_EQ(reader.head().rfind("HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n", 0), 0u)
            << reader.head();
    }

    // No relay thread is left behind: every one ends and is joined (off the window's thread,
    // which a relay may be telling something at that very moment).
    relay::endAllRelays();
    EXPECT_TRUE(gui::runOffWindowThread([] { relay::waitForEndedRelays(); }, 10000));
    EXPECT_EQ(relay::runningRelays(), 0u);
    throughout.stop();
    std::printf("  all faults: %d round trips, the longest %lld ms\n", throughout.trips(),
                throughout.longestMs());
    EXPECT_LT(throughout.longestMs(), 100);
    EXPECT_EQ(throughout.unanswered(), 0);
    relay::setRelayLog({});

    testUi().deleteAllChannels();
    testUi().insertChannels(0, rowsBefore);
    testUi().clearMessages();
    selectTab(0);
    testUi().resetDevices();
}
