// CTest label: threads
// Changing channels: the row a zap lands on, the pushes it makes and how presses fold
// together while the device is slow.
#include "commands/zap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/playback.h"
#include "support/playing_renderer.h"
#include "ui/memory_ui.h"

namespace {

template <typename F>
bool eventually(F done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// A renderer push that can be held until the test lets it go.
struct HeldRenderer {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PushItem> pushed;
    bool held = false;
    int inside = 0;

    int push(const PushItem& item) {
        std::unique_lock<std::mutex> lock(mutex);
        ++inside;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return !held; });
        pushed.push_back(item);
        --inside;
        return 0;
    }
    void hold(bool h) {
        std::lock_guard<std::mutex> lock(mutex);
        held = h;
        changed.notify_all();
    }
    std::vector<std::string> urls() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const PushItem& item : pushed) out.push_back(item.url);
        return out;
    }
};

struct Fixture {
    ui::MemoryUi ui;
    HeldRenderer tv;
    std::vector<relay::RelayRequest> relayed;
    std::mutex relayMutex;
    PushDispatch dispatch;
    // The device the playback page follows, asked once after each push; the pushes themselves
    // go to the held fake.
    fake::PlayingRenderer followed;
    RecordRef device = followed.device();
    PlaybackController playback{ui, [] {
                                    PlaybackController::Options o;
                                    o.pollMs = 60000;
                                    o.longestPollMs = 60000;
                                    return o;
                                }()};

    Fixture() {
        device->setHlsSink(HlsSink::DoesNotPlay);
        ui.insertChannels(0, {{"One", "http://o/1.m3u8"},
                              {"Two", "http://o/2.mp4"},
                              {"Three", "http://o/3.m3u8"}});
        dispatch.renderer = [this](ui::Ui&, const DeviceRecord&, const PushItem& item) {
            return tv.push(item);
        };
        dispatch.relay.start = [this](const relay::RelayRequest& r, relay::RelayEvents)
            -> std::variant<relay::RelayStarted, relay::RelayFailure> {
            std::lock_guard<std::mutex> lock(relayMutex);
            relayed.push_back(r);
            return relay::RelayStarted{"http://10.0.0.1:11661/T/" + r.channelName + ".ts",
                                       "video/mp2t", ""};
        };
        dispatch.relay.endFor = [](std::string_view) {};
    }
};

}  // namespace

TEST(Zap, TargetRowWrapsAtTheEnds) {
    struct {
        int selected, rows, step, expected;
    } cases[] = {
        {0, 3, 1, 1}, {2, 3, 1, 0}, {0, 3, -1, 2}, {1, 3, -1, 0},
        {-1, 3, 1, 0}, {-1, 3, -1, 2}, {5, 3, 1, 0}, {0, 1, 1, 0}, {0, 1, -1, 0},
        {-1, 0, 1, -1}, {0, 0, -1, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zapTarget(c.selected, c.rows, c.step), c.expected)
            << c.selected << " of " << c.rows << " step " << c.step;
}

// Next and previous go to the device pushed to last, wrap, move the selection and name the
// channel; each row is relayed or not by the same rule as any push.
TEST(Zap, NextAndPreviousPushTheRowsInTurn) {
    Fixture f;
    f.playback.follow(f.device, "Three");
    f.ui.selectChannels({2});
    Zapper zapper(f.ui, f.dispatch, "10.0.0.1", f.playback);
    struct {
        int step;
        int row;
        const char* pushedUrl;
        const char16_t* firstLine;
        const char16_t* lastLine;
    } steps[] = {
        {1, 0, "http://10.0.0.1:11661/T/One.ts", u"下一频道：One", u"转播中：One"},
        {1, 1, "http://o/2.mp4", u"下一频道：Two", u"已推送到 Playing TV"},
        {-1, 0, "http://10.0.0.1:11661/T/One.ts", u"上一频道：One", u"转播中：One"},
        {-1, 2, "http://10.0.0.1:11661/T/Three.ts", u"上一频道：Three", u"转播中：Three"},
    };
    std::size_t pushes = 0;
    for (const auto& s : steps) {
        const std::size_t lines = f.ui.statusHistory().size();
        zapper.zap(s.step);
        EXPECT_EQ(f.ui.firstSelectedChannel(), s.row);
        ++pushes;
        ASSERT_TRUE(eventually([&] { return f.tv.urls().size() == pushes && f.ui.pushEnabled(); }));
        EXPECT_EQ(f.tv.urls().back(), s.pushedUrl);
        const auto history = f.ui.statusHistory();
        ASSERT_GT(history.size(), lines);
        EXPECT_EQ(history[lines], s.firstLine);
        // The page's own line may follow once it has asked the device.
        EXPECT_NE(std::find(history.begin() + static_cast<std::ptrdiff_t>(lines), history.end(),
                            s.lastLine),
                  history.end());
    }
    ASSERT_EQ(f.relayed.size(), 3u);
    EXPECT_EQ(f.relayed[0].playlistUrl, "http://o/1.m3u8");
    EXPECT_EQ(f.relayed[0].deviceKey, f.device->hostPort());
    EXPECT_EQ(f.relayed[2].channelName, "Three");
}

TEST(Zap, WithoutADeviceOrRowsNothingIsPushed) {
    Fixture f;
    Zapper zapper(f.ui, f.dispatch, "10.0.0.1", f.playback);
    f.ui.selectChannels({1});
    zapper.zap(1);
    EXPECT_EQ(f.ui.statusText(), u"尚未推送到任何设备");
    EXPECT_EQ(f.ui.firstSelectedChannel(), 1);

    f.playback.follow(f.device, "x");
    f.ui.deleteAllChannels();
    zapper.zap(-1);
    EXPECT_EQ(f.ui.statusText(), u"列表为空");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(f.tv.urls().empty());
}

// A device that takes its time: the presses return at once, the selection follows each, and
// when the device is done only the row the user ended on is pushed.
TEST(Zap, PressesWhileADeviceIsSlowFoldIntoOnePush) {
    Fixture f;
    f.playback.follow(f.device, "One");
    f.ui.selectChannels({0});
    Zapper zapper(f.ui, f.dispatch, "10.0.0.1", f.playback);
    f.tv.hold(true);
    zapper.zap(1);  // Two: held at the device
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(f.tv.mutex);
        return f.tv.inside == 1;
    }));
    const auto before = std::chrono::steady_clock::now();
    zapper.zap(1);  // Three
    zapper.zap(1);  // One
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::milliseconds(100));
    EXPECT_EQ(f.ui.firstSelectedChannel(), 0);
    EXPECT_FALSE(f.ui.pushEnabled());
    f.tv.hold(false);
    ASSERT_TRUE(eventually([&] { return f.tv.urls().size() == 2 && f.ui.pushEnabled(); }));
    EXPECT_EQ(f.tv.urls(), (std::vector<std::string>{"http://o/2.mp4",
                                                     "http://10.0.0.1:11661/T/One.ts"}));
    std::lock_guard<std::mutex> lock(f.relayMutex);
    ASSERT_EQ(f.relayed.size(), 1u);
    EXPECT_EQ(f.relayed[0].channelName, "One");
}
