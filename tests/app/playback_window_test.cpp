// CTest label: threads
// The playback page of the real window under Wine, against a renderer on loopback that keeps
// a playback state: the page follows the device pushed to, its controls reach the device, and
// a device that stops answering turns the page to "no answer" while the window goes on
// answering every message at once.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/gui_support.h"
#include "common/ids.h"
#include "common/texts.h"
#include "support/playing_renderer.h"

namespace {

using gui::command;
using gui::selectTab;
using gui::pumpUntil;
using gui::testUi;
using gui::testWindow;
using gui::windowText;

HWND item(int id) {
    return testUi().control(id);
}

// The user lets go of a slider at position.
void releaseSlider(int id, int position) {
    SendMessageA(item(id), TBM_SETPOS, TRUE, position);
    SendMessageA(testWindow(), WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0),
                 reinterpret_cast<LPARAM>(item(id)));
}

}  // namespace

TEST(PlaybackWindow, ThePageFollowsTheRendererAndASilentOneNeverHoldsTheWindow) {
    testWindow();
    fake::PlayingRenderer tv;
    testUi().resetDevices();
    RecordRef record = tv.device();
    ASSERT_EQ(testUi().addDeviceIfAbsent("127.0.0.1:" + std::to_string(tv.port()) + "  Playing TV",
                                         record.get()),
              0);
    SendMessageA(item(IDC_DEVICE_LIST), LB_SETCURSEL, 0, 0);
    selectTab(0);
    SetWindowTextA(item(IDC_ADDRESS_EDIT), "http://10.0.0.1/movie.mp4");
    EnableWindow(item(IDC_ADDRESS_EDIT), TRUE);
    testUi().clearMessages();

    ASSERT_TRUE(gui::pushAndWait());
    EXPECT_TRUE(testUi().messages().empty());
    selectTab(2);
    ASSERT_TRUE(pumpUntil(
        [] {
            return IsWindowEnabled(item(IDC_PLAY_PAUSE)) &&
                   windowText(item(IDC_PLAY_PAUSE)) == texts::kPause;
        },
        10000));
    EXPECT_EQ(windowText(item(IDC_TRANSPORT_STATE)), texts::kStatePlaying);
    // The push began with Stop, which took the renderer back to the start.
    EXPECT_EQ(windowText(item(IDC_POSITION)), "0:00:00 / 1:30:00");
    EXPECT_EQ(testUi().statusText(), u"正在播放：movie.mp4");
    std::wstring name(64, L'\0');
    name.resize(GetWindowTextW(item(IDC_PLAYBACK_DEVICE), name.data(), 64));
    EXPECT_EQ(name, L"Playing TV");

    // Each control, as the window reports it, reaches the renderer.
    command(IDC_PLAY_PAUSE);
    ASSERT_TRUE(pumpUntil([&] { return windowText(item(IDC_PLAY_PAUSE)) == texts::kPlay; }, 10000));
    EXPECT_EQ(tv.state(), "PAUSED_PLAYBACK");
    releaseSlider(IDC_SEEK, 600);
    ASSERT_TRUE(pumpUntil([&] { return tv.positionSeconds() == 600; }, 10000));
    releaseSlider(IDC_VOLUME, 55);
    ASSERT_TRUE(pumpUntil([&] { return tv.volume() == 55; }, 10000));
    SendMessageA(item(IDC_MUTE), BM_CLICK, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return tv.muted(); }, 10000));
    ASSERT_TRUE(pumpUntil([&] { return windowText(item(IDC_POSITION)) == "0:10:00 / 1:30:00"; },
                          10000));

    // Silence: a poll and a command are held by the renderer, the window answers at once.
    tv.setSilent(true);
    gui::RoundTripProbe probe(testWindow());
    command(IDC_PLAY_PAUSE);
    const bool turned = pumpUntil(
        [&] { return windowText(item(IDC_TRANSPORT_STATE)) == texts::kStateNoAnswer; }, 30000);
    probe.stop();
    EXPECT_TRUE(turned) << "the page never said the device does not answer";
    std::printf("  %d round trips while the renderer was silent, the longest %lld ms\n",
                probe.trips(), probe.longestMs());
    EXPECT_LT(probe.longestMs(), 100) << "the window held a message that long";
    EXPECT_EQ(probe.unanswered(), 0);
    EXPECT_FALSE(IsWindowEnabled(item(IDC_PLAY_PAUSE)));
    EXPECT_EQ(testUi().statusText(), u"设备无应答：Playing TV");

    // Back: the page follows the renderer again.
    tv.setSilent(false);
    EXPECT_TRUE(pumpUntil(
        [&] { return windowText(item(IDC_TRANSPORT_STATE)) != texts::kStateNoAnswer; }, 30000));
    EXPECT_TRUE(testUi().messages().empty()) << "the page tells on the status line, not in boxes";
    selectTab(0);
    testUi().resetDevices();
}
