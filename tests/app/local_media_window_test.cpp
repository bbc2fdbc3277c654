// CTest label: threads
// Local media in the real window under Wine: files dropped on it, and a file whose name is
// outside the ANSI code page pushed from it and served byte for byte.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/gui_support.h"
#include "common/ids.h"
#include "common/utf.h"
#include "platform/codepage.h"
#include "server/media_http.h"
#include "support/client_tools.h"
#include "support/fake_renderer.h"
#include "support/fixtures.h"
#include "support/playing_renderer.h"
#include "support/strict_renderers.h"
#include "ui/memory_ui.h"

namespace {

using gui::command;
using gui::testUi;
using gui::testWindow;

std::wstring wide(const std::string& utf8) {
    const std::u16string w = utf8ToUtf16(utf8);
    return std::wstring(w.begin(), w.end());
}

std::wstring wideText(HWND h) {
    wchar_t buffer[1024] = {};
    GetWindowTextW(h, buffer, 1024);
    return buffer;
}

// The block Explorer hands over with a drop: a DROPFILES head, then each path in UTF-16 with
// its NUL, then one more NUL.
HGLOBAL dropBlock(const std::vector<std::string>& paths) {
    std::wstring names;
    for (const std::string& p : paths) {
        names += wide(p);
        names.push_back(L'\0');
    }
    names.push_back(L'\0');
    const std::size_t size = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GHND, size);
    auto* head = static_cast<DROPFILES*>(GlobalLock(block));
    head->pFiles = sizeof(DROPFILES);
    head->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(head) + sizeof(DROPFILES), names.data(),
                names.size() * sizeof(wchar_t));
    GlobalUnlock(block);
    return block;
}

// Drops the paths on the window as Explorer would, and keeps the window answering until the
// drop has had its effect: a new selection, or a word on the status line.
// Drops paths on the window and waits until the drop's worker is done: the new selection
// shown (the edit disabled after it), or, for a drop with nothing playable, the status line
// saying `told`. Any other line (a page still polling an earlier renderer) does not count.
void drop(const std::vector<std::string>& paths, const std::u16string& told = {}) {
    const ui::LocalSelection before = testUi().localSelection();
    testUi().setStatusText(u"");
    PostMessageW(testWindow(), WM_DROPFILES, reinterpret_cast<WPARAM>(dropBlock(paths)), 0);
    EXPECT_TRUE(gui::pumpUntil(
        [&] {
            if (!told.empty()) return testUi().statusText() == told;
            return !(testUi().localSelection() == before) && !testUi().addressEnabled();
        },
        10000));
}

TEST(LocalMediaWindow, FilesDroppedOnTheWindowBecomeTheQueue) {
    testWindow();
    command(IDC_CLEAR_ADDRESS);
    clients::ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    // 한국어 and an emoji: outside code page 936.
    const std::string first = dir.local("\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4 \xf0\x9f\x8e\xac.mp4");
    const std::string second = dir.local("second.mkv");
    ASSERT_TRUE(clients::writeFileUtf8(first, "one"));
    ASSERT_TRUE(clients::writeFileUtf8(second, "two"));
    ASSERT_TRUE(clients::writeFileUtf8(dir.local("notes.txt"), "not media"));

    // From another page: the address page comes up with the selection.
    gui::selectTab(2);
    drop({first, second, dir.local("notes.txt")});
    EXPECT_EQ(testUi().localSelection().paths, (std::vector<std::string>{first, second}));
    EXPECT_EQ(SendMessageA(GetDlgItem(testWindow(), IDC_TABS), TCM_GETCURSEL, 0, 0), 0);
    EXPECT_TRUE(IsWindowVisible(testUi().control(IDC_ADDRESS_EDIT)));
    EXPECT_EQ(wideText(testUi().control(IDC_ADDRESS_EDIT)), wide(first));
    EXPECT_FALSE(IsWindowEnabled(testUi().control(IDC_ADDRESS_EDIT)));
    EXPECT_EQ(gui::windowText(testUi().control(IDC_QUEUE_COUNT)), "1/2");

    // A folder: its media in the order of their names, numbers by value.
    ASSERT_TRUE(clients::writeFileUtf8(dir.local("ep 10.mp4"), "10"));
    ASSERT_TRUE(clients::writeFileUtf8(dir.local("ep 9.mp4"), "9"));
    drop({dir.local("")});
    const std::vector<std::string> folder = testUi().localSelection().paths;
    ASSERT_EQ(folder.size(), 4u);
    EXPECT_EQ(folder[0].substr(folder[0].size() - 8), "ep 9.mp4");
    EXPECT_EQ(folder[1].substr(folder[1].size() - 9), "ep 10.mp4");
    EXPECT_EQ(gui::windowText(testUi().control(IDC_QUEUE_COUNT)), "1/4");

    // Nothing playable: the selection stays, the status line says why (文件夹中没有可播放的文件).
    const std::u16string noMedia =
        u"\u6587\u4ef6\u5939\u4e2d\u6ca1\u6709\u53ef\u64ad\u653e\u7684\u6587\u4ef6";
    drop({dir.local("notes.txt")}, noMedia);
    EXPECT_EQ(testUi().localSelection().paths, folder);
    EXPECT_EQ(testUi().statusText(), noMedia);
    command(IDC_CLEAR_ADDRESS);
    EXPECT_TRUE(testUi().localSelection().paths.empty());
    EXPECT_EQ(gui::windowText(testUi().control(IDC_QUEUE_COUNT)), "");
}

TEST(LocalMediaWindow, AFileNamedOutsideTheAnsiCodePageIsPushedAndServedByteForByte) {
    testWindow();
    clients::ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string name = "\xc3\x9cn\xc3\xaf\x63\xc3\xb8\x64\xc3\xa9 \xf0\x9f\x8e\xac.mp4";  // Ünïcødé 🎬
    const std::string bytes = patternBytes(200 * 1024, 11);
    ASSERT_TRUE(clients::writeFileUtf8(dir.local(name), bytes));

    fake::FakeRenderer renderer([](const fake::ControlRequest& r) { return fake::FakeRenderer::ok(r.action); });
    ASSERT_TRUE(gui::listAndSelectLoopbackRenderer(renderer.port(), "/ctl"));
    command(IDC_CLEAR_ADDRESS);
    // The Unicode dialog's answer, as UTF-8.
    testUi().queueDialogResult(ui::singleFileResult(dir.local(name)));
    command(IDC_LOCAL_FILE);
    EXPECT_EQ(wideText(testUi().control(IDC_ADDRESS_EDIT)), wide(dir.local(name)));
    testUi().clearMessages();
    ASSERT_TRUE(gui::pushAndWait());
    for (const auto& m : testUi().messages()) ADD_FAILURE() << "a message: " << m.text;

    std::string url;
    for (const fake::ControlRequest& r : renderer.requests()) {
        if (r.action != "SetAVTransportURI") continue;
        const std::size_t open = r.body.find("<CurrentURI>") + 12;
        url = r.body.substr(open, r.body.find("</CurrentURI>") - open);
    }
    EXPECT_EQ(url.substr(url.rfind('/')), "/%C3%9Cn%C3%AFc%C3%B8d%C3%A9%20%F0%9F%8E%AC.mp4");
    const fake::MediaFetch got = fake::fetchMedia(url, "GET");
    EXPECT_EQ(got.status(), 200) << got.head;
    EXPECT_TRUE(got.body == bytes) << "a body of " << got.body.size();
    command(IDC_CLEAR_ADDRESS);
}

}  // namespace

// While a queue of files plays, the playback page's step buttons read 上一个 / 下一个 and step
// through it, and a label says where it is; Stop or a push of anything else ends the queue and
// the buttons change channels again.
TEST(LocalMediaWindow, WhileAQueuePlaysTheStepButtonsStepThroughIt) {
    testWindow();
    fake::PlayingRenderer tv;
    const std::vector<ui::Channel> rowsBefore = testUi().channels();
    testUi().resetDevices();
    RecordRef record = tv.device();
    ASSERT_EQ(testUi().addDeviceIfAbsent("127.0.0.1:" + std::to_string(tv.port()) + "  Playing TV",
                                         record.get()),
              0);
    SendMessageA(testUi().control(IDC_DEVICE_LIST), LB_SETCURSEL, 0, 0);
    clients::ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    std::vector<std::string> files;
    for (const char* name : {"Episode 1.mp4", "Episode 2.mp4", "Episode 3.mp4"}) {
        files.push_back(dir.local(name));
        ASSERT_TRUE(clients::writeFileUtf8(files.back(), name));
    }
    command(IDC_CLEAR_ADDRESS);
    drop(files);
    // The drop is taken by a worker, which gives the selection, then disables the edit; a
    // page that polls a renderer of an earlier push may have spoken meanwhile.
    gui::pumpUntil(
        [&] { return testUi().localSelection().paths == files && !testUi().addressEnabled(); }, 10000);
    ASSERT_EQ(testUi().localSelection().paths, files);
    testUi().clearMessages();

    const HWND previous = testUi().control(IDC_PREVIOUS_CHANNEL);
    const HWND next = testUi().control(IDC_NEXT_CHANNEL);
    const HWND place = testUi().control(IDC_QUEUE_PLACE);
    // What the page shows: the place, and the two buttons' texts (GBK).
    const auto shows = [&](const std::u16string& where, const char* back, const char* on) {
        return gui::pumpUntil(
            [&] {
                return gui::windowTextW(place) == where && gui::windowText(previous) == back &&
                       gui::windowText(next) == on;
            },
            10000);
    };
    const char* kPreviousItem = "\xc9\xcf\xd2\xbb\xb8\xf6";        // 上一个
    const char* kNextItem = "\xcf\xc2\xd2\xbb\xb8\xf6";            // 下一个
    const char* kPreviousChannel = "\xc9\xcf\xd2\xbb\xc6\xb5\xb5\xc0";  // 上一频道
    const char* kNextChannel = "\xcf\xc2\xd2\xbb\xc6\xb5\xb5\xc0";      // 下一频道
    EXPECT_TRUE(shows(u"", kPreviousChannel, kNextChannel));

    ASSERT_TRUE(gui::pushAndWait());
    EXPECT_EQ(tv.uris().size(), 1u);
    gui::selectTab(2);
    EXPECT_TRUE(shows(u"1/3 Episode 1.mp4", kPreviousItem, kNextItem))
        << "status: " << codepage::fromUtf16(testUi().statusText(), codepage::CodePage::Utf8) << "; place: "
        << codepage::fromUtf16(gui::windowTextW(place), codepage::CodePage::Utf8) << "; renderer asked:" << [&] {
               std::string all;
               for (const std::string& a : tv.actions()) all += " " + a;
               return all;
           }();
    EXPECT_TRUE(gui::saveWindowShot(testWindow(), "queue-playing.bmp"));

    // The buttons step through the queue, on the renderer, the label following.
    struct Step {
        HWND button;
        const char16_t* where;
        const char* file;
    } steps[] = {
        {next, u"2/3 Episode 2.mp4", "Episode%202.mp4"},
        {next, u"3/3 Episode 3.mp4", "Episode%203.mp4"},
        {previous, u"2/3 Episode 2.mp4", "Episode%202.mp4"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.file));
        const std::size_t before = tv.uris().size();
        command(GetDlgCtrlID(s.button));
        EXPECT_TRUE(shows(s.where, kPreviousItem, kNextItem));
        ASSERT_TRUE(gui::pumpUntil([&] { return tv.uris().size() == before + 1; }, 10000));
        const std::string uri = tv.uris().back();
        EXPECT_EQ(uri.substr(uri.rfind('/') + 1), s.file);
    }
    // The status line keeps its own words, the place among them.
    EXPECT_NE(testUi().statusText().find(u"2/3 Episode 2.mp4"), std::u16string::npos);

    // Stop ends the queue.
    command(IDC_STOP);
    EXPECT_TRUE(shows(u"", kPreviousChannel, kNextChannel));

    // So does a push of anything else: the queue is pushed again, then a channel of the list.
    gui::selectTab(0);
    ASSERT_TRUE(gui::pushAndWait());
    gui::selectTab(2);
    EXPECT_TRUE(shows(u"1/3 Episode 1.mp4", kPreviousItem, kNextItem));
    SendMessageA(testUi().control(IDC_RELAY_MODE), CB_SETCURSEL, 2, 0);
    testUi().deleteAllChannels();
    testUi().insertChannels(0, {{"One", "http://127.0.0.1:9/one.mp4"}});
    gui::selectTab(1);
    testUi().selectChannel(0);
    ASSERT_TRUE(gui::pushAndWait());
    EXPECT_EQ(tv.uris().back(), "http://127.0.0.1:9/one.mp4");
    EXPECT_TRUE(shows(u"", kPreviousChannel, kNextChannel));
    for (const auto& m : testUi().messages()) ADD_FAILURE() << "a message: " << m.text;

    SendMessageA(testUi().control(IDC_RELAY_MODE), CB_SETCURSEL, 0, 0);
    testUi().deleteAllChannels();
    testUi().insertChannels(0, rowsBefore);
    gui::selectTab(0);
    command(IDC_CLEAR_ADDRESS);
    testUi().resetDevices();
}
