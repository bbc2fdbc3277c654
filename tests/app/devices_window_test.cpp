// Devices by address and remembered devices in the real window under Wine: the 添加设备…
// dialog, a renderer on loopback added and listed while the window keeps answering, the
// device list's menu command and Delete key forgetting it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/commands.h"
#include "app/gui_support.h"
#include "commands/kept_settings.h"
#include "commands/remembered_devices.h"
#include "common/ids.h"
#include "settings/settings_store.h"
#include "support/fake_http.h"
#include "support/hostile_peers.h"
#include "support/loopback.h"

namespace {

using gui::command;
using gui::testUi;
using gui::testWindow;

// Builds a fresh store on the folder the current user's settings live in and loads it, so each
// call sees whatever the window has written by then; the remembered-device checks below poll it.
settings::Settings kept() {
    return settings::SettingsStore(settings::SettingsStore::forThisUser().folder()).load();
}

// A zero wait makes this a poll rather than a block, so tests can repeat it inside pumpUntil while
// the window keeps handling messages.
bool idle() {
    return waitForDeviceWorkers(std::chrono::milliseconds(0));
}

// Answers the 添加设备 dialog of this process as a user would: types into its edit, presses OK.
class AddressTyper {
  public:
    // The typer is built before the command that asks for the address, so its thread is already
    // looking when the dialog appears; it tries every 20 ms, at most 500 times (about 10 s).
    explicit AddressTyper(std::wstring text) : text_(std::move(text)) {
        thread_ = std::thread([this] {
            for (int i = 0; i < 500 && !typed_; ++i) {
                // u"…" is UTF-16 and wchar_t is 16 bits on Windows, so the cast yields the wide
                // title whatever narrow encoding the source file is read in.
                HWND dialog = FindWindowW(L"#32770", reinterpret_cast<const wchar_t*>(u"添加设备"));
                // Waits for the child with id 1001 as well as the frame, so the text is not set
                // before that control exists.
                if (dialog && GetDlgItem(dialog, 1001)) {
                    SetDlgItemTextW(dialog, 1001, text_.c_str());
                    // Posted rather than sent, so this thread never waits on the dialog's thread;
                    // OK is pressed when the dialog next reads its queue.
                    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                    typed_ = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    // If the dialog never shows, the loop gives up after its 500 tries, so destruction waits at
    // most about 10 s.
    ~AddressTyper() { thread_.join(); }
    bool typed() const { return typed_; }

  private:
    std::wstring text_;
    // Atomic because the typing thread sets it and the test thread reads it through typed().
    std::atomic<bool> typed_{false};
    std::thread thread_;
};

}  // namespace

TEST(DevicesWindow, AnAddressTypedInTheDialogIsListedRememberedAndForgotten) {
    testWindow();
    // All tests share one window, so devices earlier tests listed are cleared first.
    testUi().resetDevices();
    FakeHttpServer web(net::LOOPBACK_ADDRESS, hostile::describedAs("Küche TV"));
    ASSERT_TRUE(web.valid());
    const std::string url = "http://" + web.hostPort() + "/description.xml";

    // With realDialogs the real address dialog is shown instead of queued answers; it is turned
    // off again after the block so later tests get scripted answers.
    testUi().realDialogs = true;
    {
        AddressTyper typer(std::wstring(url.begin(), url.end()));
        gui::RoundTripProbe probe(testWindow());
        command(IDC_ADD_DEVICE);
        // Both must hold: the device is listed and no device worker is still running.
        ASSERT_TRUE(gui::pumpUntil([] { return testUi().deviceCount() == 1 && idle(); }, 10000));
        probe.stop();
        EXPECT_TRUE(typer.typed());
        EXPECT_LT(probe.longestMs(), 100) << "the window answers while the address is asked";
    }
    testUi().realDialogs = false;
    const auto lines = gui::deviceLinesW();
    ASSERT_EQ(lines.size(), 1u);
    const std::string hp = web.hostPort();
    // A line is host:port, two spaces, then the name from the device description.
    EXPECT_EQ(lines[0], std::wstring(hp.begin(), hp.end()) + L"  K\u00fcche TV");
    EXPECT_EQ(testUi().deviceSelection(), 0);
    // Remembered (beside the devices earlier tests pushed to, which are remembered too).
    const auto remembered = [url] {
        for (const settings::RememberedDevice& d : kept().devices)
            if (d.location == url) return true;
        return false;
    };
    // Remembering is written to the settings after the device is listed, so it is polled.
    EXPECT_TRUE(gui::pumpUntil(remembered, 5000));

    // Delete on the list forgets it.
    SendMessageA(testUi().control(IDC_DEVICE_LIST), WM_KEYDOWN, VK_DELETE, 0);
    // The list shrinks while the key is handled, before SendMessageA returns.
    EXPECT_EQ(testUi().deviceCount(), 0);
    // Forgetting reaches the kept settings only afterwards, so it is polled.
    EXPECT_TRUE(gui::pumpUntil([&] { return idle() && !remembered(); }, 5000));
}

TEST(DevicesWindow, NothingAtTheAddressIsToldWithinFiveSecondsWhileTheWindowAnswers) {
    testWindow();
    testUi().resetDevices();
    testUi().clearMessages();
    // A port found free, so nothing should answer at this address.
    const std::string closed = "127.0.0.1:" + std::to_string(loopback::freePort(false));
    testUi().queueDeviceAddress(closed);
    gui::RoundTripProbe probe(testWindow());
    const auto started = std::chrono::steady_clock::now();
    command(IDC_ADD_DEVICE);
    // Waits up to 6 s, then checks the 5 s bound on its own, so a late answer fails on the time
    // rather than only on the wait.
    ASSERT_TRUE(gui::pumpUntil([] { return !testUi().messages().empty(); }, 6000));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Workers may still be finishing after the message appears.
    ASSERT_TRUE(gui::pumpUntil(idle, 5000));
    probe.stop();
    EXPECT_LT(probe.longestMs(), 100);
    const auto m = testUi().messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].text.find(closed), std::string::npos) << m[0].text;
    EXPECT_NE(m[0].text.find("M-SEARCH"), std::string::npos) << m[0].text;
    EXPECT_EQ(testUi().deviceCount(), 0);
    // Later tests in this shared window start with no recorded messages.
    testUi().clearMessages();
}
