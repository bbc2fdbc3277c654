// CTest label: threads
// Changing channels in the real window under Wine: the playback page's buttons and the page
// keys, wherever the focus is, push the neighbouring rows to the renderer pushed to last, and a
// renderer that stops answering never holds the window.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/gui_support.h"
#include "common/ids.h"
#include "support/playing_renderer.h"

namespace {

using gui::command;
using gui::pumpUntil;
using gui::selectTab;
using gui::testUi;
using gui::testWindow;

HWND item(int id) {
    return testUi().control(id);
}

}  // namespace

TEST(ZapWindow, ButtonsAndPageKeysChangeChannelsOnTheRendererPushedToLast) {
    testWindow();
    fake::PlayingRenderer tv;
    const std::vector<ui::Channel> rowsBefore = testUi().channels();
    testUi().resetDevices();
    RecordRef record = tv.device();
    ASSERT_EQ(testUi().addDeviceIfAbsent("127.0.0.1:" + std::to_string(tv.port()) + "  Playing TV",
                                         record.get()),
              0);
    SendMessageA(item(IDC_DEVICE_LIST), LB_SETCURSEL, 0, 0);
    // Rows that go as they are (从不): nothing is fetched from anywhere.
    const std::string base = "http://127.0.0.1:9/";
    testUi().deleteAllChannels();
    testUi().insertChannels(0, {{"One", base + "one.mp4"}, {"Two", base + "two.mp4"},
                                {"Three", base + "three.mp4"}});
    SendMessageA(item(IDC_RELAY_MODE), CB_SETCURSEL, 2, 0);
    EXPECT_EQ(testUi().relayChoice(), 2);
    testUi().clearMessages();

    selectTab(1);
    testUi().selectChannel(0);
    ASSERT_TRUE(gui::pushAndWait());
    ASSERT_EQ(tv.uris(), std::vector<std::string>{base + "one.mp4"});
    selectTab(2);
    EXPECT_TRUE(IsWindowVisible(item(IDC_NEXT_CHANNEL)));
    EXPECT_TRUE(IsWindowVisible(item(IDC_PREVIOUS_CHANNEL)));

    // Each way of asking, the row it lands on, what the renderer then plays, and the status
    // line naming the channel at once.
    struct Step {
        const char* what;
        int id;         // a button, or 0 for a key
        WPARAM key;     // VK_NEXT or VK_PRIOR
        int focus;      // the control the key goes to
        int row;
        const char* file;
        const char16_t* line;
    } steps[] = {
        {"next", IDC_NEXT_CHANNEL, 0, 0, 1, "two.mp4", u"下一频道：Two"},
        {"previous", IDC_PREVIOUS_CHANNEL, 0, 0, 0, "one.mp4", u"上一频道：One"},
        {"previous wraps", IDC_PREVIOUS_CHANNEL, 0, 0, 2, "three.mp4", u"上一频道：Three"},
        // A key is handled while the window pumps, so the push may already have told its
        // own line by the time the test looks.
        {"Page Down in the list wraps", 0, VK_NEXT, IDC_ADDRESS_LIST, 0, "one.mp4", nullptr},
        {"Page Down on the device list", 0, VK_NEXT, IDC_DEVICE_LIST, 1, "two.mp4", nullptr},
        {"Page Up on the Stop button", 0, VK_PRIOR, IDC_STOP, 0, "one.mp4", nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const std::size_t before = tv.uris().size();
        if (s.id != 0) {
            command(s.id);
        } else {
            SetFocus(item(s.focus));
            PostMessageA(item(s.focus), WM_KEYDOWN, s.key, 0);
            pumpUntil([&] { return testUi().firstSelectedChannel() == s.row; }, 2000);
        }
        EXPECT_EQ(testUi().firstSelectedChannel(), s.row);
        if (s.line) {
            EXPECT_EQ(testUi().statusText(), s.line);
        }
        ASSERT_TRUE(pumpUntil([&] { return tv.uris().size() == before + 1 && testUi().pushEnabled(); },
                              10000));
        EXPECT_EQ(tv.uris().back(), base + s.file);
    }
    EXPECT_TRUE(testUi().messages().empty());

    // A renderer that stops answering in the middle of a zap: the window answers every
    // message at once while the push waits out its time-outs.
    tv.setSilent(true);
    gui::RoundTripProbe probe(testWindow());
    command(IDC_NEXT_CHANNEL);
    const bool back = pumpUntil([] { return testUi().pushEnabled(); }, 30000);
    probe.stop();
    EXPECT_TRUE(back) << "the zap to a silent renderer never ended";
    std::printf("  %d round trips while zapping to a silent renderer, the longest %lld ms\n",
                probe.trips(), probe.longestMs());
    EXPECT_LT(probe.longestMs(), 100) << "the window held a message that long";
    EXPECT_GE(probe.trips(), 5);
    EXPECT_EQ(probe.unanswered(), 0);
    tv.setSilent(false);

    SendMessageA(item(IDC_RELAY_MODE), CB_SETCURSEL, 0, 0);
    testUi().deleteAllChannels();
    testUi().insertChannels(0, rowsBefore);
    testUi().clearMessages();
    selectTab(0);
    testUi().resetDevices();
}
