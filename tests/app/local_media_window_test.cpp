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
#include "server/media_http.h"
#include "support/client_tools.h"
#include "support/fake_renderer.h"
#include "support/fixtures.h"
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
void drop(const std::vector<std::string>& paths) {
    const ui::LocalSelection before = testUi().localSelection();
    testUi().setStatusText(u"");
    PostMessageW(testWindow(), WM_DROPFILES, reinterpret_cast<WPARAM>(dropBlock(paths)), 0);
    EXPECT_TRUE(gui::pumpUntil(
        [&] { return !(testUi().localSelection() == before) || !testUi().statusText().empty(); },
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
    drop({dir.local("notes.txt")});
    EXPECT_EQ(testUi().localSelection().paths, folder);
    EXPECT_EQ(testUi().statusText(),
              u"\u6587\u4ef6\u5939\u4e2d\u6ca1\u6709\u53ef\u64ad\u653e\u7684\u6587\u4ef6");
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
