// The real main window under Wine: controls, built-in rows, pages and the simple commands,
// read back from the controls themselves.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/gui_support.h"
#include "app/main_window.h"
#include "common/ids.h"
#include "ui/device_line.h"
#include "ui/memory_ui.h"

namespace {

using gui::command;
using gui::selectTab;
using gui::testUi;
using gui::testWindow;
using gui::windowText;

// Looks the tab control up afresh on each call; controls marked inTabs are its children, so
// GetDlgItem on the main window alone would not find them.
HWND tabs() {
    return GetDlgItem(testWindow(), IDC_TABS);
}
// Works for children of either the main window or the tab control: the tests pass it both the list
// view (a tab child) and the relay combo box (a window child).
HWND item(int id) {
    return testUi().control(id);
}

// A 64-byte buffer is enough for every class name in kExpected; callers lower-case the result
// before comparing, since the system and the table may differ in letter case.
std::string className(HWND h) {
    char buf[64] = {};
    GetClassNameA(h, buf, sizeof buf);
    return buf;
}

// Counts the rows of the list view on the list page, whatever their columns hold.
int rowCount() {
    return static_cast<int>(SendMessageA(item(IDC_ADDRESS_LIST), LVM_GETITEMCOUNT, 0, 0));
}

// IsWindowVisible also needs every parent to be visible, so a control on a hidden page or under
// the hidden tab control reads as hidden.
bool visible(int id) {
    return IsWindowVisible(item(id)) != 0;
}

// Written out here, apart from the program's own table, so that a change to either shows.
struct Expected {
    int id;
    // Lower-case class name, compared against lower(className) so any spelling the system reports
    // matches.
    const char* cls;
    // Creation text as ANSI bytes in the window's code page; empty for controls created without
    // words.
    const char* text;
    // Style bits without WS_VISIBLE, which the checks add since every control is created visible.
    DWORD style;
    RECT r;  // x, y, x + width, y + height in the parent's client area
    // True when the parent is the tab control rather than the main window; it also selects which
    // parent the rectangle is measured in.
    bool inTabs;
};
// Every push button in the table shares this style, BS_DEFPUSHBUTTON included, and none has
// WS_TABSTOP, which the layout test checks for every control.
constexpr DWORD kButton = WS_CHILD | WS_BORDER | BS_DEFPUSHBUTTON;
// Order matters: entry i is compared with the i-th window created under the main window or the tab
// control, and entry 7 (ID 103, the address edit) is read by other tests for its default text. The
// 34 entries split into 17 shown and 17 hidden at start.
const Expected kExpected[] = {
    {1,
     "static",
     "\xcd\xb6\xc6\xc1\xc9\xe8\xb1\xb8\xc1\xd0\xb1\xed",
     WS_CHILD | SS_ENDELLIPSIS,  // a long device name ends in "..." where it does not fit
     {20, 20, 220, 40},
     false},
    {104, "button", "\xcb\xd1\xcb\xf7", kButton, {350, 60, 410, 90}, false},
    {109, "button", "\xcd\xc6\xcb\xcd", kButton, {350, 120, 410, 150}, false},
    // Beside Push: 转为TS流 and its choice (自动 / 总是 / 从不); the closed box takes the height the
    // system gives it.
    {132, "static", "\xd7\xaa\xce\xaaTS\xc1\xf7", WS_CHILD | SS_NOPREFIX, {222, 127, 278, 145}, false},
    {126, "combobox", "", WS_CHILD | WS_VSCROLL | CBS_DROPDOWNLIST, {278, 123, 340, 223}, false},
    {105,
     "listbox",
     "",
     WS_CHILD | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | LBS_HASSTRINGS,
     {20, 40, 200, 120},
     false},
    {108, "systabcontrol32", "", WS_CHILD, {10, 140, 450, 320}, false},
    {103,
     "edit",
     "http://live-par-2-abr.livepush.io/vod/bigbuckbunnyclip.mp4/playlist.m3u8",
     WS_CHILD | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
     {10, 30, 290, 110},
     true},
    {107,
     "syslistview32",
     "\xce\xd2\xca\xc7\xd2\xbb\xb8\xf6list\xb1\xed",
     WS_CHILD | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS,
     {10, 30, 290, 170},
     true},
    {106, "button", "\xd5\xb3\xcc\xf9", kButton, {350, 200, 410, 230}, false},
    {114, "button", "\xb5\xbc\xc8\xeb", kButton, {310, 200, 370, 230}, false},
    {112, "button", "\xb3\xfd\xd6\xd8", kButton, {380, 200, 440, 230}, false},
    {113, "button", "\xb5\xbc\xb3\xf6", kButton, {310, 250, 370, 280}, false},
    {110, "button", "\xc7\xe5\xbf\xd5", kButton, {350, 270, 410, 300}, false},
    {111, "button", "\xc7\xe5\xbf\xd5", kButton, {380, 250, 440, 280}, false},
    {115, "button", "\xb1\xbe\xb5\xd8", kButton, {130, 270, 190, 300}, false},
    // The playback page: its device, the seek slider and the position, pause/play and stop
    // with the transport state, the volume slider and mute.
    {124, "static", "", WS_CHILD | SS_NOPREFIX | SS_ENDELLIPSIS, {20, 168, 440, 186}, false},
    {118, "msctls_trackbar32", "", WS_CHILD | TBS_HORZ | TBS_NOTICKS, {20, 190, 320, 218}, false},
    {119, "static", "", WS_CHILD | SS_NOPREFIX, {325, 196, 445, 214}, false},
    {116, "button", "\xd4\xdd\xcd\xa3", kButton, {20, 228, 80, 258}, false},
    {117, "button", "\xcd\xa3\xd6\xb9", kButton, {90, 228, 150, 258}, false},
    // 上一频道, 下一频道
    {130, "button", "\xc9\xcf\xd2\xbb\xc6\xb5\xb5\xc0", kButton, {160, 228, 230, 258}, false},
    {131, "button", "\xcf\xc2\xd2\xbb\xc6\xb5\xb5\xc0", kButton, {240, 228, 310, 258}, false},
    {122, "static", "", WS_CHILD | SS_NOPREFIX | SS_ENDELLIPSIS, {320, 236, 440, 254}, false},
    {125, "static", "\xd2\xf4\xc1\xbf", WS_CHILD | SS_NOPREFIX, {20, 276, 60, 294}, false},
    {120, "msctls_trackbar32", "", WS_CHILD | TBS_HORZ | TBS_NOTICKS, {60, 270, 260, 298}, false},
    {121, "button", "\xbe\xb2\xd2\xf4", WS_CHILD | BS_AUTOCHECKBOX, {275, 272, 345, 296}, false},
    // While a queue of local files plays: its place and the file's name.
    {143, "static", "", WS_CHILD | SS_NOPREFIX | SS_ENDELLIPSIS, {20, 300, 440, 316}, false},
    // The status line under the pages.
    {123, "static", "", WS_CHILD | SS_NOPREFIX | SS_ENDELLIPSIS | SS_SUNKEN, {10, 326, 450, 346},
     false},
    // 添加设备…, beside the device list.
    {128, "button", "\xcc\xed\xbc\xd3\xc9\xe8\xb1\xb8\xa1\xad", kButton, {220, 60, 320, 90}, false},
    // The address page's local media: the subtitle's name under the edit, the queue's length,
    // 文件夹 and 字幕….
    {141, "static", "", WS_CHILD | SS_NOPREFIX | SS_ENDELLIPSIS, {20, 253, 340, 268}, false},
    {140, "static", "", WS_CHILD | SS_NOPREFIX, {20, 278, 62, 296}, false},
    {142, "button", "\xce\xc4\xbc\xfe\xbc\xd0", kButton, {65, 270, 125, 300}, false},
    {127, "button", "\xd7\xd6\xc4\xbb\xa1\xad", kButton, {195, 270, 255, 300}, false},
};

// The seven built-in channels, name then URL, compared row by row with the rows captured at start.
const char* const kRows[7][2] = {
    {"CCTV1", "http://cph-p2p-msl.akamaized.net/hls/live/2000341/test/master.m3u8"},
    {"CCTV2", "http://demo.unified-streaming.com/k8s/live/stable/scte35.isml/.m3u8"},
    {"CCTV3", "http://moctobpltc-i.akamaihd.net/hls/live/571329/eight/playlist.m3u8"},
    {"CCTV4", "http://playertest.longtailvideo.com/adaptive/wowzaid3/playlist.m3u8"},
    {"湖南卫视",
     "http://devimages.apple.com.edgekey.net/streaming/examples/bipbop_4x3/"
     "bipbop_4x3_variant.m3u8"},
    {"东方卫视",
     "http://d3rlna7iyyu8wu.cloudfront.net/skip_armstrong/skip_armstrong_multichannel_subs.m3u8"},
    {"浙江卫视",
     "http://bitdash-a.akamaihd.net/content/sintel/hls/playlist.m3u8?channel=live&lang=zh"},
};

// Casts to unsigned char first, because std::tolower given a negative char, as a GBK byte would
// be, is undefined.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The window as it is at start; the tests run in this order and later ones change it.
TEST(MainWindow, StartsWithEveryControlAsLaidOut) {
    // Every later test changes the window, so the checks that depend on the starting state read
    // gui::startState() rather than the live controls.
    HWND w = testWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(windowText(w), "Korvanstelle 1.1");
    RECT wr;
    GetWindowRect(w, &wr);
    // The outer size is fixed at 470 by 384, and the window is centred: on a 1024 by 768 screen
    // the left edge is (1024 - 470) / 2 = 277 and the top is (768 - 384) / 2 = 192.
    EXPECT_EQ(wr.right - wr.left, 470);
    EXPECT_EQ(wr.bottom - wr.top, 384);
    EXPECT_EQ(wr.left, (GetSystemMetrics(SM_CXSCREEN) - 470) / 2);
    EXPECT_EQ(wr.top, (GetSystemMetrics(SM_CYSCREEN) - 384) / 2);
    const LONG_PTR ws = GetWindowLongPtrA(w, GWL_STYLE);
    EXPECT_TRUE(ws & WS_MINIMIZEBOX);
    EXPECT_FALSE(ws & WS_MAXIMIZEBOX) << "fixed size: no maximise box";
    EXPECT_FALSE(ws & WS_THICKFRAME) << "fixed size: no sizing border";
    EXPECT_TRUE(GetWindowLongPtrA(w, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);

    // The controls as created, in this order, before the system adjusts them (a list box
    // without LBS_NOINTEGRALHEIGHT shrinks to whole lines; its scroll bar comes and goes).
    std::vector<gui::Created> controls;
    // Other windows created along the way, such as a combo box's own parts, have other parents and
    // are left out, so only the table's controls remain, in creation order.
    for (const gui::Created& c : gui::createdWindows())
        if (c.parent == w || c.parent == tabs()) controls.push_back(c);
    ASSERT_EQ(controls.size(), std::size(kExpected));
    for (std::size_t i = 0; i < std::size(kExpected); ++i) {
        const Expected& e = kExpected[i];
        const gui::Created& c = controls[i];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(c.id, e.id);
        EXPECT_EQ(lower(c.className), e.cls);
        EXPECT_EQ(c.text, e.text);
        // Every control except the tab control was given a text at creation, even an empty one.
        EXPECT_EQ(c.hasText, e.id != IDC_TABS);
        // The table leaves WS_VISIBLE out and it is ORed in here, so even the controls hidden at
        // start are created visible and hidden afterwards.
        EXPECT_EQ(c.style, e.style | WS_VISIBLE) << std::hex << c.style;
        EXPECT_EQ(c.exStyle, 0u);
        EXPECT_EQ(c.x, e.r.left);
        EXPECT_EQ(c.y, e.r.top);
        EXPECT_EQ(c.width, e.r.right - e.r.left);
        EXPECT_EQ(c.height, e.r.bottom - e.r.top);
        EXPECT_EQ(c.parent, e.inTabs ? tabs() : w);
    }

    // A second pass over the live controls: their parent, class, text at start, tab stop and
    // position now.
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.id);
        HWND parent = e.inTabs ? tabs() : w;
        // Looked up under the table's parent; a wrong inTabs value makes this null, and the
        // assertion stops that entry.
        HWND h = GetDlgItem(parent, e.id);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(GetParent(h), parent);
        EXPECT_EQ(lower(className(h)), e.cls);
        // As created: tests that ran before this one may have changed the playback page.
        if (e.id != IDC_DEVICE_LIST && e.id != IDC_TABS && e.id != IDC_ADDRESS_EDIT &&
            e.id != IDC_PLAYBACK_DEVICE && e.id != IDC_RELAY_MODE) {
            // Texts come from the state captured at start; the skipped IDs are the controls whose
            // text earlier tests or the system may already have set.
            EXPECT_EQ(gui::startState().texts.at(e.id), e.text);
        }
        const DWORD style = static_cast<DWORD>(GetWindowLongPtrA(h, GWL_STYLE));
        // No control takes part in tab-key navigation.
        EXPECT_FALSE(style & WS_TABSTOP);
        RECT r;
        GetWindowRect(h, &r);
        // Treats the RECT as two POINTs and maps both corners from screen coordinates into the
        // parent's client area, so they compare directly with the table's rectangles.
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(r.left, e.r.left);
        EXPECT_EQ(r.top, e.r.top);
        EXPECT_EQ(r.right, e.r.right);
        // The list box shrinks to whole lines and the closed combo box takes the system's height,
        // so only these two have their bottom edge left unchecked.
        if (e.id != IDC_DEVICE_LIST && e.id != IDC_RELAY_MODE) {
            EXPECT_EQ(r.bottom, e.r.bottom);
        }
    }
    // Until something is pushed, the playback page says so (尚未推送到任何设备), with its controls
    // disabled.
    const gui::StartState& atStart = gui::startState();
    // The playback device label's text at start, compared as ANSI bytes.
    EXPECT_EQ(atStart.texts.at(IDC_PLAYBACK_DEVICE),
              "\xc9\xd0\xce\xb4\xcd\xc6\xcb\xcd\xb5\xbd\xc8\xce\xba\xce\xc9\xe8\xb1\xb8");
    // Exactly these five playback controls are disabled at start, in this order, and no other.
    EXPECT_EQ(atStart.disabledIds,
              (std::vector<int>{IDC_PLAY_PAUSE, IDC_STOP, IDC_SEEK, IDC_VOLUME, IDC_MUTE}));
    // The address page shows, and the status line; the list page's five controls and the
    // playback page's controls are hidden.
    const gui::StartState& start = gui::startState();
    // Both lists are in ascending ID order and together hold all 34 IDs of kExpected, so every
    // control is either shown or hidden at start.
    EXPECT_EQ(start.visibleIds,
              (std::vector<int>{1, 103, 104, 105, 106, 108, 109, 110, 115, 123, 126, 127, 128,
                                132, 140, 141, 142}));
    EXPECT_EQ(start.hiddenIds, (std::vector<int>{107, 111, 112, 113, 114, 116, 117, 118, 119, 120,
                                                 121, 122, 124, 125, 130, 131, 143}));
    EXPECT_TRUE(start.addressEnabled);
    // The edit starts enabled with its creation text, entry 7 of the table.
    EXPECT_EQ(start.addressText, kExpected[7].text);
    EXPECT_EQ(start.tab, 0);

    // The relay choice starts on auto.
    HWND relay = item(IDC_RELAY_MODE);
    // The relay combo box offers three choices and starts on index 0, both in its shown text and
    // in relayChoice().
    ASSERT_EQ(SendMessageA(relay, CB_GETCOUNT, 0, 0), 3);
    const char* relayTexts[] = {"\xd7\xd4\xb6\xaf", "\xd7\xdc\xca\xc7", "\xb4\xd3\xb2\xbb"};
    for (int i = 0; i < 3; ++i) {
        char buf[32] = {};
        SendMessageA(relay, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buf));
        EXPECT_STREQ(buf, relayTexts[i]);
    }
    EXPECT_EQ(atStart.texts.at(IDC_RELAY_MODE), relayTexts[0]);
    EXPECT_EQ(testUi().relayChoice(), 0);

    // Tabs and columns.
    EXPECT_EQ(SendMessageA(tabs(), TCM_GETITEMCOUNT, 0, 0), 3);
    const char* tabTexts[] = {"\xca\xe4\xc8\xeb\xb5\xd8\xd6\xb7",
                              "\xb5\xd8\xd6\xb7\xc1\xd0\xb1\xed",
                              "\xb2\xa5\xb7\xc5\xbf\xd8\xd6\xc6"};
    for (int i = 0; i < 3; ++i) {
        char buf[64] = {};
        // TCIF_TEXT asks the control to copy the tab's text into buf, up to cchTextMax bytes.
        TCITEMA t{};
        t.mask = TCIF_TEXT;
        t.pszText = buf;
        t.cchTextMax = sizeof buf;
        SendMessageA(tabs(), TCM_GETITEMA, i, reinterpret_cast<LPARAM>(&t));
        EXPECT_STREQ(buf, tabTexts[i]);
    }
    const char* columnTexts[] = {"\xc6\xb5\xb5\xc0", "\xb5\xd8\xd6\xb7"};
    // Columns are name then address, 80 and 200 pixels wide.
    const int widths[] = {80, 200};
    for (int i = 0; i < 2; ++i) {
        char buf[64] = {};
        LVCOLUMNA c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH;
        c.pszText = buf;
        c.cchTextMax = sizeof buf;
        SendMessageA(item(IDC_ADDRESS_LIST), LVM_GETCOLUMNA, i, reinterpret_cast<LPARAM>(&c));
        EXPECT_STREQ(buf, columnTexts[i]);
        EXPECT_EQ(c.cx, widths[i]);
    }
    // Clicking anywhere on a row selects the whole row.
    EXPECT_TRUE(SendMessageA(item(IDC_ADDRESS_LIST), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) &
                LVS_EX_FULLROWSELECT);
}

TEST(MainWindow, ListsTheSevenBuiltInChannelsInOrder) {
    // Read from the start state, since later tests clear and refill the list view.
    const auto& rows = gui::startState().rows;
    ASSERT_EQ(rows.size(), 7u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(rows[i].first, kRows[i][0]) << i;
        EXPECT_EQ(rows[i].second, kRows[i][1]) << i;
        // Every built-in URL is between 61 and 108 bytes long.
        const std::size_t n = std::strlen(kRows[i][1]);
        EXPECT_GE(n, 61u);
        EXPECT_LE(n, 108u);
    }
    // The edit's default URL is 72 bytes long.
    EXPECT_EQ(std::strlen(kExpected[7].text), 72u);
}

TEST(MainWindow, TabsSwitchPagesAndKeepTheEditsTextAndMode) {
    testWindow();
    // Puts the edit in the state a chosen local file leaves it in (a path, edit disabled), so the
    // test can check that switching tabs keeps both text and mode.
    SetWindowTextA(item(IDC_ADDRESS_EDIT), "C:\\Videos\\a b.mp4");
    EnableWindow(item(IDC_ADDRESS_EDIT), FALSE);
    selectTab(1);
    // The list page hides the address page's controls (103, 106, 110, 115) and shows its own five;
    // the controls outside the pages stay visible.
    for (int id : {103, 106, 110, 115}) EXPECT_FALSE(visible(id)) << id;
    for (int id : {107, 114, 112, 113, 111}) EXPECT_TRUE(visible(id)) << id;
    for (int id : {1, 104, 109, 105, 108}) EXPECT_TRUE(visible(id)) << id;
    EXPECT_FALSE(testUi().addressVisible());
    const int playbackPage[] = {116, 117, 118, 119, 120, 121, 122, 124, 125};
    for (int id : playbackPage) EXPECT_FALSE(visible(id)) << id;
    // The playback page hides both other pages' controls; the status line (123) stays visible on
    // it.
    selectTab(2);
    for (int id : playbackPage) EXPECT_TRUE(visible(id)) << id;
    for (int id : {103, 106, 110, 115, 107, 114, 112, 113, 111}) EXPECT_FALSE(visible(id)) << id;
    for (int id : {1, 104, 109, 105, 108, 123}) EXPECT_TRUE(visible(id)) << id;
    EXPECT_FALSE(testUi().addressVisible());
    selectTab(0);
    for (int id : {103, 106, 110, 115}) EXPECT_TRUE(visible(id)) << id;
    for (int id : {107, 114, 112, 113, 111}) EXPECT_FALSE(visible(id)) << id;
    for (int id : playbackPage) EXPECT_FALSE(visible(id)) << id;
    EXPECT_EQ(windowText(item(IDC_ADDRESS_EDIT)), "C:\\Videos\\a b.mp4");
    EXPECT_FALSE(IsWindowEnabled(item(IDC_ADDRESS_EDIT)));

    // Clear on the address page empties the edit and leaves local-file mode.
    command(IDC_CLEAR_ADDRESS);
    EXPECT_EQ(windowText(item(IDC_ADDRESS_EDIT)), "");
    EXPECT_TRUE(IsWindowEnabled(item(IDC_ADDRESS_EDIT)));
}

TEST(MainWindow, PasteReplacesTheTextFromTheRealClipboardAndKeepsTheMode) {
    testWindow();
    // The ? and & show that the text is pasted as it is.
    const char text[] = "http://10.0.0.2/live.m3u8?a=1&b=2";
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // sizeof text includes the terminating NUL that CF_TEXT needs. After a successful
    // SetClipboardData the clipboard owns the handle, so it is not freed here.
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
    std::memcpy(GlobalLock(g), text, sizeof text);
    GlobalUnlock(g);
    SetClipboardData(CF_TEXT, g);
    CloseClipboard();

    // In both states the paste replaces the text and leaves the edit enabled or disabled as it
    // was.
    for (bool enabled : {true, false}) {
        SetWindowTextA(item(IDC_ADDRESS_EDIT), "old text");
        EnableWindow(item(IDC_ADDRESS_EDIT), enabled);
        command(IDC_PASTE);
        EXPECT_EQ(windowText(item(IDC_ADDRESS_EDIT)), text);
        EXPECT_EQ(IsWindowEnabled(item(IDC_ADDRESS_EDIT)) != 0, enabled);
    }
    // Leaves the edit enabled for the tests that follow.
    EnableWindow(item(IDC_ADDRESS_EDIT), TRUE);
}

TEST(MainWindow, ChoosingALocalFilePutsItsPathInTheEditAndDisablesIt) {
    testWindow();
    // No dialog answer is queued for the first command, so it acts as a cancelled dialog.
    SetWindowTextA(item(IDC_ADDRESS_EDIT), "typed");
    EnableWindow(item(IDC_ADDRESS_EDIT), TRUE);

    // Cancelled: nothing changes.
    command(IDC_LOCAL_FILE);
    EXPECT_EQ(windowText(item(IDC_ADDRESS_EDIT)), "typed");
    EXPECT_TRUE(IsWindowEnabled(item(IDC_ADDRESS_EDIT)));

    // 影片 in UTF-8, as the Unicode dialog gives it; the edit reads back in GBK.
    testUi().queueDialogResult(ui::singleFileResult("D:\\\xe5\xbd\xb1\xe7\x89\x87\\clip.any"));
    command(IDC_LOCAL_FILE);
    // The UTF-8 path from the dialog reads back from the ANSI edit as bytes in the window's code
    // page.
    EXPECT_EQ(windowText(item(IDC_ADDRESS_EDIT)), "D:\\\xd3\xb0\xc6\xac\\clip.any");
    EXPECT_FALSE(IsWindowEnabled(item(IDC_ADDRESS_EDIT)));
    const auto requests = testUi().dialogRequests();
    ASSERT_FALSE(requests.empty());
    // The dialog is opened Explorer-style, allows several files, and requires that file and path
    // exist.
    EXPECT_EQ(requests.back().options, (ui::FileDialogOptions{.explorer = true,
                                                              .fileMustExist = true,
                                                              .pathMustExist = true,
                                                              .allowMultiSelect = true}));
    EXPECT_FALSE(requests.back().save);
    // nFilterIndex is 1-based, so 1 is the first filter of the dialog.
    EXPECT_EQ(requests.back().filterIndex, 1);
    command(IDC_CLEAR_ADDRESS);
}

TEST(MainWindow, SelectingADeviceShowsItsNameAndALineWithoutARecordChangesNothing) {
    testWindow();
    testUi().resetDevices();
    RecordRef tv = RecordRef::adopt(DeviceRecord::create());
    tv->setKind(DEVICE_KIND_AVTRANSPORT);
    tv->setFriendlyName(u"\u5ba2\u5385\u7535\u89c6");  // 客厅电视
    // addDeviceIfAbsent returns the new line's index, 0 for the first line.
    ASSERT_EQ(testUi().addDeviceIfAbsent("192.168.1.5:49152", tv.get()), 0);
    // Added directly with LB_ADDSTRING, this line carries no record, which the last part of the
    // test relies on.
    SendMessageA(item(IDC_DEVICE_LIST), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("10.0.0.9:1"));

    SendMessageA(item(IDC_DEVICE_LIST), LB_SETCURSEL, 0, 0);
    // command passes the notification code along with the ID, as a real WM_COMMAND from the list
    // box would.
    command(IDC_DEVICE_LIST, LBN_SELCHANGE);
    wchar_t label[32] = {};
    GetWindowTextW(item(IDC_DEVICE_LABEL), label, 32);
    EXPECT_EQ(std::wstring(label), L"\u5ba2\u5385\u7535\u89c6");

    // Another notification than a selection change does nothing.
    tv->setFriendlyName(u"Renamed");
    // The record was renamed, but a double click is not a selection change, so the label keeps the
    // old name.
    command(IDC_DEVICE_LIST, LBN_DBLCLK);
    GetWindowTextW(item(IDC_DEVICE_LABEL), label, 32);
    EXPECT_EQ(std::wstring(label), L"\u5ba2\u5385\u7535\u89c6");

    // Selecting the line without a record leaves the label as it was.
    SendMessageA(item(IDC_DEVICE_LIST), LB_SETCURSEL, 1, 0);
    command(IDC_DEVICE_LIST, LBN_SELCHANGE);
    GetWindowTextW(item(IDC_DEVICE_LABEL), label, 32);
    EXPECT_EQ(std::wstring(label), L"\u5ba2\u5385\u7535\u89c6");
    testUi().resetDevices();
    EXPECT_EQ(SendMessageA(item(IDC_DEVICE_LIST), LB_GETCOUNT, 0, 0), 0);
}

TEST(MainWindow, ADescribedDeviceShowsItsNameInItsLineAndAddressesMatchWhole) {
    testWindow();
    testUi().resetDevices();
    RecordRef a = RecordRef::adopt(DeviceRecord::create());
    RecordRef b = RecordRef::adopt(DeviceRecord::create());
    ASSERT_EQ(testUi().addDeviceIfAbsent("10.0.0.1:8000", a.get()), 0);
    // One address beginning like another is another device; the same one, named or not, is not.
    ASSERT_EQ(testUi().addDeviceIfAbsent("10.0.0.1:80", b.get()), 1);
    // -1 means already listed; the record argument does not matter here.
    EXPECT_EQ(testUi().addDeviceIfAbsent("10.0.0.1:80", nullptr), -1);
    SendMessageA(item(IDC_DEVICE_LIST), LB_SETCURSEL, 1, 0);

    // The description worker names it from its own thread.
    const std::u16string name = u"\u5ba2\u5385\u7535\u89c6";  // 客厅电视
    bool renamed = false;
    // The rename runs off the window thread while the window keeps pumping, as it does when a
    // description worker names a device.
    ASSERT_TRUE(gui::runOffWindowThread(
        [&] { renamed = testUi().renameDevice(b.get(), ui::deviceLine("10.0.0.1:80", name)); },
        5000));
    EXPECT_TRUE(renamed);
    // The renamed line keeps its place and the selection stays on it (index 1), with its record
    // still attached.
    EXPECT_EQ(gui::deviceLinesW(), (std::vector<std::wstring>{L"10.0.0.1:8000",
                                                          L"10.0.0.1:80  \u5ba2\u5385\u7535\u89c6"}));
    EXPECT_EQ(SendMessageA(item(IDC_DEVICE_LIST), LB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(testUi().deviceRecord(1).get(), b.get());
    EXPECT_EQ(testUi().deviceRecord(0).get(), a.get());
    EXPECT_EQ(testUi().addDeviceIfAbsent("10.0.0.1:80", nullptr), -1);
    // An address followed by a name still matches the existing unnamed line by its address part.
    EXPECT_EQ(testUi().addDeviceIfAbsent("10.0.0.1:8000  other", nullptr), -1);
    EXPECT_FALSE(testUi().renameDevice(nullptr, "x"));

    // A name longer than the label ends in an ellipsis there, drawn by the control.
    EXPECT_NE(GetWindowLongW(item(IDC_DEVICE_LABEL), GWL_STYLE) & SS_ENDELLIPSIS, 0);
    testUi().resetDevices();
}

// A device may name itself in any script; the list shows the name whole, not GBK's '?'.
TEST(MainWindow, TheDeviceListShowsNamesInEveryScriptWhole) {
    testWindow();
    testUi().resetDevices();
    // The list box is a Unicode window, so names outside the ANSI code page stay whole instead of
    // turning into '?'.
    EXPECT_TRUE(IsWindowUnicode(item(IDC_DEVICE_LIST)));
    const std::u16string names[] = {
        u"\u00dcn\u00ef \u540d TV",             // Ünï 名 TV
        u"\uac70\uc2e4 TV",                      // 거실 TV
        u"Salon \U0001F4FA",                      // an emoji, beyond the BMP
        u"\u0627\u0644\u062a\u0644\u0641\u0627\u0632",  // Arabic
    };
    std::vector<RecordRef> records;
    std::vector<std::wstring> want;
    int i = 0;
    for (const std::u16string& name : names) {
        const std::string address = "10.0.3." + std::to_string(++i) + ":80";
        records.push_back(RecordRef::adopt(DeviceRecord::create()));
        // Half the lines are named when listed, half by a rename from a worker's thread.
        if (i % 2) {
            ASSERT_EQ(testUi().addDeviceIfAbsent(ui::deviceLine(address, name), records.back().get()), i - 1);
        } else {
            ASSERT_EQ(testUi().addDeviceIfAbsent(address, records.back().get()), i - 1);
            bool renamed = false;
            ASSERT_TRUE(gui::runOffWindowThread(
                [&] { renamed = testUi().renameDevice(records.back().get(), ui::deviceLine(address, name)); },
                5000));
            EXPECT_TRUE(renamed);
        }
        // The address part of a named line still finds it.
        EXPECT_EQ(testUi().addDeviceIfAbsent(address, nullptr), -1);
        // The expected line is the address, two spaces, then the name. The wide copy goes unit by
        // unit, which keeps a surrogate pair such as the emoji intact where wchar_t is 16 bits.
        want.push_back(std::wstring(address.begin(), address.end()) + L"  " +
                       std::wstring(name.begin(), name.end()));
    }
    EXPECT_EQ(gui::deviceLinesW(), want);
    testUi().resetDevices();
}

TEST(MainWindow, WorkersAddingTheSameDeviceAtOnceListItOnce) {
    testWindow();
    testUi().resetDevices();
    std::atomic<int> added{0};
    // Four threads each try the same 25 addresses, 100 calls in all, but exactly 25 may succeed:
    // the check and the add must happen as one step.
    auto work = [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 25; ++i) {
                    RecordRef r = RecordRef::adopt(DeviceRecord::create());
                    std::string host = "10.1.0." + std::to_string(i) + ":8000";
                    // A result of zero or more means this call listed a new line; -1 means another
                    // thread got there first.
                    if (testUi().addDeviceIfAbsent(host, r.get()) >= 0) ++added;
                }
            });
        for (auto& t : threads) t.join();
    };
    ASSERT_TRUE(gui::runOffWindowThread(work, 20000));
    EXPECT_EQ(added.load(), 25);
    EXPECT_EQ(SendMessageA(item(IDC_DEVICE_LIST), LB_GETCOUNT, 0, 0), 25);
    // Every line carries its record; the prefix search ignores letter case.
    for (const RecordRef& r : testUi().deviceRecords()) EXPECT_TRUE(r);
    // Each thread tries the addresses in ascending order, so address i is always listed before i +
    // 1 and ends up at index i. A start of -1 makes LB_FINDSTRING search the whole list for a
    // prefix match.
    EXPECT_EQ(SendMessageA(item(IDC_DEVICE_LIST), LB_FINDSTRING, static_cast<WPARAM>(-1),
                           reinterpret_cast<LPARAM>("10.1.0.7:8000")),
              7);
    testUi().resetDevices();
}

TEST(MainWindow, ClearOnTheListPageEmptiesTheList) {
    testWindow();
    // Guarantees at least one row, whatever earlier tests left in the list.
    testUi().insertChannels(0, {{"x", "http://10.0.0.1/x"}});
    ASSERT_GT(rowCount(), 0);
    selectTab(1);
    // On the list page the clear button is IDC_CLEAR_LIST, which empties the list view.
    command(IDC_CLEAR_LIST);
    EXPECT_EQ(rowCount(), 0);
    selectTab(0);
}

TEST(MainWindow, AMessageBoxFromAWorkerIsARealModalBox) {
    testWindow();
    gui::MessageBoxCloser closer;
    // With realDialogs set, messageBox shows a real modal box, which the closer records and
    // dismisses. The flag is cleared afterwards so later tests go back to recorded messages.
    testUi().realDialogs = true;
    ASSERT_TRUE(gui::runOffWindowThread(
        [] {
            // No caption and no owner window, called from a worker thread while the window thread
            // keeps pumping.
            testUi().messageBox({"Socket creation failed!", std::nullopt, ui::Owner::None});
        },
        20000));
    testUi().realDialogs = false;
    // Exactly one box was shown, with the text that was passed.
    ASSERT_EQ(closer.seen().size(), 1u);
    EXPECT_EQ(closer.seen()[0].text, "Socket creation failed!");
}

}  // namespace
