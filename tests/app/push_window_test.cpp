// The Push button in the real window under Wine: its checks through real message boxes, and
// each address source reaching a renderer over loopback.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/gui_support.h"
#include "common/ids.h"
#include "common/texts.h"
#include "server/file_token.h"
#include "server/media_session.h"
#include "support/didl_renderers.h"
#include "support/fake_renderer.h"

namespace {

using gui::command;
using gui::selectTab;
using gui::testUi;
using gui::testWindow;

// Both tests drive the shared test window through `testUi()`: `item` looks up a control by id, and
// `selectRows` sets the selection on the address list page. The first test turns `realDialogs` on
// and makes three failing pushes. A `MessageBoxCloser` records and dismisses each box, and the
// boxes are checked in the order they appeared. The second test pushes a typed address, a list row
// and a local file to a loopback renderer. For each push, `pushAndTake` reads only the new
// requests. Both tests end by going back to tab 0 and resetting the devices, since the window
// outlives each test.
HWND item(int id) {
    return testUi().control(id);
}

// Passing -1 as the index makes `LVM_SETITEMSTATE` apply to every item, so all rows are deselected
// first. Then each listed row is selected, and an empty vector leaves no row selected.
void selectRows(const std::vector<int>& rows) {
    LVITEMA it{};
    it.stateMask = LVIS_SELECTED;
    it.state = 0;
    SendMessageA(item(IDC_ADDRESS_LIST), LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                 reinterpret_cast<LPARAM>(&it));
    for (int r : rows) {
        it.state = LVIS_SELECTED;
        SendMessageA(item(IDC_ADDRESS_LIST), LVM_SETITEMSTATE, r, reinterpret_cast<LPARAM>(&it));
    }
}

TEST(PushWindow, ChecksAreRealMessageBoxesInOrderOfPrecedence) {
    testWindow();
    testUi().resetDevices();
    testUi().deleteAllChannels();
    testUi().insertChannels(0, {{"A", "http://10.0.0.1/a"}, {"B", "http://10.0.0.1/b"}});
    selectTab(1);
    selectRows({1});
    gui::MessageBoxCloser closer;
    testUi().realDialogs = true;

    // Each push below removes one fault of the push before it, so the next check in order is the
    // one that fails.
    command(IDC_PUSH);  // no device at all, though a row is selected
    // The device is never contacted, because every push here fails a check before anything is
    // sent.
    RecordRef tv = RecordRef::adopt(DeviceRecord::create());
    tv->setKind(DEVICE_KIND_AVTRANSPORT);
    testUi().addDeviceIfAbsent("127.0.0.1:9", tv.get());
    command(IDC_PUSH);  // a device, none selected
    SendMessageA(item(IDC_DEVICE_LIST), LB_SETCURSEL, 0, 0);
    selectRows({});
    command(IDC_PUSH);  // the list page with no row selected

    // Waits up to 10000 ms for all three boxes before `realDialogs` goes back off; otherwise later
    // pushes would open boxes no one closes.
    ASSERT_TRUE(closer.waitFor(3, 10000));
    testUi().realDialogs = false;
    const auto seen = closer.seen();
    ASSERT_EQ(seen.size(), 3u);
    const char* want[] = {texts::kListEmpty, texts::kNoTarget, texts::kNoAddress};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].text, want[i]);
        EXPECT_EQ(seen[i].caption, "ERROR");
        EXPECT_EQ(seen[i].owner, testWindow());
    }
    selectTab(0);
    testUi().resetDevices();
    testUi().clearMessages();
}

TEST(PushWindow, EachAddressSourceReachesTheRenderer) {
    testWindow();
    fake::FakeRenderer renderer(
        [](const fake::ControlRequest& r) { return fake::FakeRenderer::ok(r.action); });
    ASSERT_TRUE(gui::listAndSelectLoopbackRenderer(renderer.port(),
                                                   "/upnp/control/rendertransport1"));
    testUi().deleteAllChannels();
    testUi().insertChannels(
        0, {{"A", "http://10.0.0.1/a.m3u8"}, {"B", "http://10.0.0.1/b.m3u8?k=1&j=2"}});
    testUi().clearMessages();
    // Every source as it is: the live-channel relay has tests of its own.
    SendMessageA(testUi().control(IDC_RELAY_MODE), CB_SETCURSEL, 2, 0);

    struct Source {
        const char* what;
        std::string wantInUri;
    };
    std::vector<Source> sources;
    auto setUri = [&] {
        for (const auto& r : renderer.requests())
            if (r.action == "SetAVTransportURI") return r.body;
        return std::string();
    };
    // Counts the requests before the push, so only this push's requests are read. Polls are
    // skipped, and the first `SetAVTransportURI` body is the one returned.
    auto pushAndTake = [&] {
        const std::size_t before = renderer.requests().size();
        EXPECT_TRUE(gui::pushAndWait());
        const auto all = renderer.requests();
        std::vector<std::string> actions;
        std::string body;
        for (std::size_t i = before; i < all.size(); ++i) {
            if (gui::isPollAction(all[i].action)) continue;
            actions.push_back(all[i].action);
            if (all[i].action == "SetAVTransportURI" && body.empty()) body = all[i].body;
        }
        // Every source must give exactly this sequence: the renderer is stopped before the new
        // address is set and played.
        EXPECT_EQ(actions, (std::vector<std::string>{"Stop", "SetAVTransportURI", "Play"}));
        return body;
    };
    (void)setUri;

    // Typed address.
    selectTab(0);
    SetWindowTextA(item(IDC_ADDRESS_EDIT), "http://10.0.0.1/live.m3u8?a=1&b=2");
    EnableWindow(item(IDC_ADDRESS_EDIT), TRUE);
    const std::string typed = pushAndTake();
    // The `&` of the query shows up escaped as `&amp;` in the XML body, while `?` and `=` are sent
    // as they are.
    EXPECT_NE(typed.find("<CurrentURI>http://10.0.0.1/live.m3u8?a=1&amp;b=2</CurrentURI>"),
              std::string::npos);
    EXPECT_EQ(fake::readDescribedItem(typed).value_or(fake::DescribedItem{}).title, "live.m3u8");

    // The selected row of the list page (the lowest one when several are).
    selectTab(1);
    selectRows({1});
    // Row 1 holds "B", so the pushed address carries that row's URL and title.
    const std::string row = pushAndTake();
    EXPECT_NE(row.find("<CurrentURI>http://10.0.0.1/b.m3u8?k=1&amp;j=2</CurrentURI>"),
              std::string::npos);
    EXPECT_EQ(fake::readDescribedItem(row).value_or(fake::DescribedItem{}).title, "B");

    // A local file: offered by this machine's server on the route to the renderer.
    selectTab(0);
    SetWindowTextA(item(IDC_ADDRESS_EDIT), "C:\\Videos\\a b.mp4");
    // With the edit disabled, its text is pushed as a local file path, as the checks below show.
    EnableWindow(item(IDC_ADDRESS_EDIT), FALSE);
    // Under the token the session serves it with from now on.
    const std::string sent = pushAndTake();
    const std::string token = mediaSession.file().token;
    EXPECT_EQ(token.size(), server::kFileTokenLength);
    // The space in the file name is sent as `%20`, after the session's token and port 11661 on
    // loopback.
    EXPECT_NE(sent.find("<CurrentURI>http://127.0.0.1:11661/" + token + "/a%20b.mp4</CurrentURI>"),
              std::string::npos)
        << sent;
    EXPECT_EQ(mediaSession.fileName(), "a b.mp4");
    const auto file = fake::readDescribedItem(sent).value_or(fake::DescribedItem{});
    EXPECT_EQ(file.title, "a b.mp4");
    EXPECT_EQ(file.mime, "video/mp4");
    EXPECT_EQ(mediaSession.file().path, "C:\\Videos\\a b.mp4");

    EXPECT_TRUE(testUi().messages().empty());
    // Puts back the address, the devices and relay mode 0, so later tests start from the window's
    // usual state.
    command(IDC_CLEAR_ADDRESS);
    testUi().resetDevices();
    SendMessageA(testUi().control(IDC_RELAY_MODE), CB_SETCURSEL, 0, 0);
}

}  // namespace
