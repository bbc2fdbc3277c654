/*
 * Builds and runs the main window. startMainWindow registers the class and creates the window, and
 * WM_CREATE then runs onCreate: it makes every control in kControls, fills the tabs, list columns,
 * relay choices and slider ranges, assigns fonts, centres the window and hides every page except
 * the address page. mainWindowProc then sends commands, slider releases, tab changes, dropped
 * files and context menus on to the command layer, always through appUi(), which setAppUi may swap
 * before creation. Page Up and Page Down reach zapPressed through handleWindowKey, which the
 * message loop calls before dispatch.
 */
#include "app/main_window.h"

#include <commctrl.h>

#include "app/commands.h"
#include "app/media_controls.h"
#include "commands/kept_settings.h"
#include "common/builtin_channels.h"
#include "common/ids.h"
#include "common/kept_texts.h"
#include "common/texts.h"

namespace {

// Screen coordinates in a message's lParam, signed (a second monitor left of the first).
int screenX(LPARAM l) {
    // LOWORD yields an unsigned 16-bit value and the cast to short restores its sign, so x = -5
    // comes back as -5 rather than 65531; the keyboard's (-1, -1) in WM_CONTEXTMENU also survives
    // this way.
    return static_cast<short>(LOWORD(l));
}
int screenY(LPARAM l) {
    return static_cast<short>(HIWORD(l));
}

// The style of every push button here; Mute uses its own checkbox style instead.
constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | WS_BORDER | BS_DEFPUSHBUTTON;

// Created once in assignFonts. WM_SETFONT does not copy a font, so these handles must outlive the
// controls that draw with them.
HFONT smallFont = nullptr;
HFONT largeFont = nullptr;

// Never destroyed: workers that are still running when the program ends reach the controls
// through it until the process is gone.
ui::Win32Ui& defaultUi = *new ui::Win32Ui;
// What appUi() returns; setAppUi points it at another Win32Ui, or back at defaultUi when given
// null.
ui::Win32Ui* currentUi = &defaultUi;

// The controls of each tab page (shown with their page, hidden with the other).
constexpr int kAddressPage[] = {IDC_ADDRESS_EDIT, IDC_PASTE, IDC_CLEAR_ADDRESS, IDC_LOCAL_FILE};
constexpr int kListPage[] = {IDC_ADDRESS_LIST, IDC_IMPORT, IDC_DEDUPLICATE, IDC_EXPORT,
                             IDC_CLEAR_LIST};
// None of these twelve is a child of the tab control: they are children of the main window, placed
// over the tab area.
constexpr int kPlaybackPage[] = {IDC_PLAYBACK_DEVICE, IDC_SEEK,         IDC_POSITION,
                                 IDC_PLAY_PAUSE,      IDC_STOP,         IDC_PREVIOUS_CHANNEL,
                                 IDC_NEXT_CHANNEL,    IDC_TRANSPORT_STATE, IDC_VOLUME_LABEL,
                                 IDC_VOLUME,          IDC_MUTE,         IDC_QUEUE_PLACE};
// SS_NOPREFIX makes an '&' in a shown name appear as itself instead of underlining the next
// letter.
constexpr DWORD kLabel = WS_CHILD | WS_VISIBLE | SS_NOPREFIX;
// The ranges are set later, in fillTabsAndList.
constexpr DWORD kSlider = WS_CHILD | WS_VISIBLE | TBS_HORZ | TBS_NOTICKS;

// A positive height is the cell height and width 0 lets the system match the width; the GB2312
// charset is there so the GBK texts of the ANSI controls draw.
HFONT makeFont(int height) {
    return CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET,
                       OUT_CHARACTER_PRECIS, CLIP_CHARACTER_PRECIS, DEFAULT_QUALITY, 0, "Tahoma");
}

// The array is taken by reference so N is its length; each id is looked up through appUi(), so the
// page follows whichever Ui is installed.
template <std::size_t N>
void showControls(const int (&ids)[N], bool shown) {
    for (int id : ids) ShowWindow(appUi().control(id), shown ? SW_SHOWNORMAL : SW_HIDE);
}

void showPage(int tab) {
    // tab is the tab control's selection (0 address, 1 list, 2 playback); anything else, such as
    // -1 when nothing is selected, changes nothing.
    if (tab < 0 || tab > 2) return;
    // Hide first, then show: no moment with two pages on top of each other.
    if (tab != 0) showControls(kAddressPage, false);
    if (tab != 1) showControls(kListPage, false);
    if (tab != 2) showControls(kPlaybackPage, false);
    // The media controls belong to the address page but are children of the main window, which is
    // found as the tab control's parent.
    if (tab != 0) showMediaControls(GetParent(appUi().control(IDC_TABS)), false);
    if (tab == 0) showControls(kAddressPage, true);
    if (tab == 0) showMediaControls(GetParent(appUi().control(IDC_TABS)), true);
    if (tab == 1) showControls(kListPage, true);
    if (tab == 2) showControls(kPlaybackPage, true);
}

// Relies on the order of kControls: IDC_TABS must come before every entry with childOfTabs, or
// those entries would get a null parent.
void createControls(HWND window) {
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window, GWLP_HINSTANCE));
    HWND tabs = nullptr;
    for (const ControlLayout& c : kControls) {
        HWND parent = c.childOfTabs ? tabs : window;
        // For a child window the menu argument carries the control id, which GetDlgItem and
        // WM_COMMAND later use.
        const auto menuId = reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id));
        // The device list shows names in any script (a Unicode window); the rest keep GBK.
        HWND h = c.id == IDC_DEVICE_LIST
                     ? CreateWindowExW(0, L"LISTBOX", L"", c.style, c.x, c.y, c.width, c.height,
                                       parent, menuId, instance, nullptr)
                     : CreateWindowExA(0, c.className, c.text, c.style, c.x, c.y, c.width,
                                       c.height, parent, menuId, instance, nullptr);
        // Remembered so that the later entries with childOfTabs are placed inside it.
        if (c.id == IDC_TABS) tabs = h;
    }
}

void fillTabsAndList(HWND window) {
    HWND tabs = GetDlgItem(window, IDC_TABS);
    const char* tabTexts[] = {texts::kTabAddress, texts::kTabList, texts::kTabPlayback};
    // Three tabs in page order, matching the indexes showPage takes.
    for (int i = 0; i < 3; ++i) {
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<char*>(tabTexts[i]);
        SendMessageA(tabs, TCM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&item));
    }
    SendMessageA(tabs, TCM_SETCURSEL, 0, 0);

    // The address list is a child of the tab control, so it is found under tabs, not under window.
    HWND list = GetDlgItem(tabs, IDC_ADDRESS_LIST);
    const char* columnTexts[] = {texts::kColumnChannel, texts::kColumnAddress};
    const int widths[] = {80, 200};
    for (int i = 0; i < 2; ++i) {
        LVCOLUMNA col{};
        col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
        col.fmt = LVCFMT_LEFT;
        col.cx = widths[i];
        col.pszText = const_cast<char*>(columnTexts[i]);
        SendMessageA(list, LVM_INSERTCOLUMNA, i, reinterpret_cast<LPARAM>(&col));
    }
    // The built-in channels go in through the Ui only after both columns exist to hold their
    // texts.
    appUi().insertChannels(0, builtinChannelRows());
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);

    HWND relay = GetDlgItem(window, IDC_RELAY_MODE);
    for (const char* choice : {texts::kRelayAuto, texts::kRelayAlways, texts::kRelayNever})
        SendMessageA(relay, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice));
    // Each start selects the first choice, the automatic relay mode.
    SendMessageA(relay, CB_SETCURSEL, 0, 0);

    // Volume runs from 0 to 100. The seek slider starts at 0..0, so it has no room to move yet.
    SendMessageA(GetDlgItem(window, IDC_VOLUME), TBM_SETRANGE, FALSE, MAKELPARAM(0, 100));
    SendMessageA(GetDlgItem(window, IDC_SEEK), TBM_SETRANGE, FALSE, MAKELPARAM(0, 0));
}

void assignFonts(HWND window) {
    smallFont = makeFont(13);
    largeFont = makeFont(15);
    for (const ControlLayout& c : kControls) {
        // The address edit and address list get the 15-pixel font; every other control gets the
        // 13-pixel one.
        HFONT font = (c.id == IDC_ADDRESS_EDIT || c.id == IDC_ADDRESS_LIST) ? largeFont : smallFont;
        // A control on the tab control is not a direct child of window, so it is found through the
        // tab control.
        HWND h = c.childOfTabs ? GetDlgItem(GetDlgItem(window, IDC_TABS), c.id)
                               : GetDlgItem(window, c.id);
        // FALSE means no redraw: the window is not shown yet at this point in WM_CREATE.
        SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
}

void centre(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    // Centres by the current outer size on the primary screen; for example, a 1920-pixel-wide
    // screen and a 470-pixel-wide window give x = (1920 - 470) / 2 = 725.
    const int x = (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2;
    // Also sets the final size and shows the window (SWP_SHOWWINDOW), while still inside
    // WM_CREATE.
    SetWindowPos(window, HWND_TOP, x, y, kMainWindowWidth, kMainWindowHeight, SWP_SHOWWINDOW);
}

// The right-click menu of the address list; true when wParam's window has one. The item
// chosen runs as its command.
bool showListMenu(HWND window, HWND clicked, LPARAM at) {
    // Only the device list and the address list have menus; for any other window the message goes
    // on to DefWindowProc.
    const bool devices = clicked == appUi().control(IDC_DEVICE_LIST);
    if (!devices && clicked != appUi().control(IDC_ADDRESS_LIST)) return false;
    // lParam holds the pointer's screen point, or (-1, -1) when the menu key or Shift+F10 opened
    // the menu.
    POINT p{screenX(at), screenY(at)};
    if (devices && !(p.x == -1 && p.y == -1)) {
        // The line under the pointer is the one the menu is about.
        POINT client = p;
        ScreenToClient(clicked, &client);
        // LB_ITEMFROMPOINT returns the nearest line in the low word, and 1 in the high word when
        // the point lies outside every line.
        const LRESULT hit = SendMessageA(clicked, LB_ITEMFROMPOINT, 0, MAKELPARAM(client.x, client.y));
        if (HIWORD(hit) != 0) return true;  // not on a line
        // A right click on a line selects it first, so the command acts on the line that was
        // clicked.
        appUi().setDeviceSelection(LOWORD(hit));
    }
    // The device menu needs a selected device; with none, the message counts as handled but no
    // menu shows.
    if (devices && appUi().deviceSelection() < 0) return true;
    if (p.x == -1 && p.y == -1) {  // from the keyboard: at the list's corner
        RECT r;
        GetWindowRect(clicked, &r);
        // 8 pixels in from the list's top-left corner, in screen coordinates as TrackPopupMenu
        // expects.
        p = {r.left + 8, r.top + 8};
    }
    HMENU menu = CreatePopupMenu();
    // If the menu cannot be made, the message still counts as handled.
    if (!menu) return true;
    if (devices) {
        AppendMenuW(menu, MF_STRING, IDM_FORGET_DEVICE, reinterpret_cast<const wchar_t*>(texts::kForgetDevice));
    } else {
        AppendMenuW(menu, MF_STRING, IDM_RESTORE_BUILTIN_CHANNELS,
                    reinterpret_cast<const wchar_t*>(texts::kRestoreBuiltinChannels));
    }
    // With TPM_RETURNCMD the chosen id is returned, or 0 when the menu is dismissed, instead of
    // being posted as WM_COMMAND; TPM_NONOTIFY sends no menu notifications.
    const int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, p.x,
                                      p.y, 0, window, nullptr);
    DestroyMenu(menu);
    // The id runs like a menu command, with notification 0.
    if (chosen != 0) runCommand(appUi(), chosen, 0);
    return true;
}

// The device list's own keys: Delete forgets the selected device.
WNDPROC deviceListProc = nullptr;
// This subclass procedure swallows Delete after running IDM_FORGET_DEVICE and passes every other
// message to the list's own procedure, which onCreate saved in deviceListProc.
LRESULT CALLBACK deviceListKeys(HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN && wParam == VK_DELETE) {
        runCommand(appUi(), IDM_FORGET_DEVICE, 0);
        return 0;
    }
    return CallWindowProcW(deviceListProc, list, message, wParam, lParam);
}

void onCreate(HWND window) {
    // Attached first, because the later steps (showControls, insertChannels) find the controls
    // through appUi().
    appUi().attach(window);
    createControls(window);
    // W, so the list stays a Unicode window under its new procedure.
    deviceListProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        GetDlgItem(window, IDC_DEVICE_LIST), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(deviceListKeys)));
    fillTabsAndList(window);
    assignFonts(window);
    // The media controls are not in kControls, so they are made here and take smallFont directly.
    createMediaControls(window, smallFont);
    // Files dragged from Explorer anywhere onto the window.
    DragAcceptFiles(window, TRUE);
    centre(window);
    // Only the address page stays visible, matching the tab 0 selected in fillTabsAndList.
    showControls(kListPage, false);
    showControls(kPlaybackPage, false);
    onMainWindowCreated(appUi());
}

}  // namespace

// createControls builds the controls in this order, so IDC_TABS must precede the two childOfTabs
// entries. Positions are relative to the parent: the two entries at (10, 30) sit inside the tab
// control, and the rest are placed in the main window.
const ControlLayout kControls[kControlCount] = {
    {IDC_DEVICE_LABEL, "static", texts::kDeviceLabel, WS_CHILD | WS_VISIBLE | SS_ENDELLIPSIS, 20, 20,
     200, 20,
     false},
    {IDC_SEARCH, "button", texts::kSearch, kButton, 350, 60, 60, 30, false},
    {IDC_PUSH, "button", texts::kPush, kButton, 350, 120, 60, 30, false},
    // Beside Push: whether live channels go out as one MPEG-TS stream. The combo's height is
    // that of its open list; the system gives the closed box its own.
    {IDC_RELAY_LABEL, "static", texts::kRelayLabel, kLabel, 222, 127, 56, 18, false},
    {IDC_RELAY_MODE, "COMBOBOX", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST, 278,
     123, 62, 100, false},
    {IDC_DEVICE_LIST, "LISTBOX", "",
     WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | LBS_HASSTRINGS, 20, 40, 180, 80,
     false},
    {IDC_TABS, "SysTabControl32", nullptr, WS_CHILD | WS_VISIBLE, 10, 140, 440, 180, false},
    {IDC_ADDRESS_EDIT, "Edit", kDefaultAddress,
     WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, 10, 30,
     280, 80, true},
    {IDC_ADDRESS_LIST, "SysListView32", texts::kListViewText,
     WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS, 10, 30, 280, 140, true},
    {IDC_PASTE, "button", texts::kPaste, kButton, 350, 200, 60, 30, false},
    {IDC_IMPORT, "button", texts::kImport, kButton, 310, 200, 60, 30, false},
    {IDC_DEDUPLICATE, "button", texts::kDeduplicate, kButton, 380, 200, 60, 30, false},
    {IDC_EXPORT, "button", texts::kExport, kButton, 310, 250, 60, 30, false},
    {IDC_CLEAR_ADDRESS, "button", texts::kClear, kButton, 350, 270, 60, 30, false},
    {IDC_CLEAR_LIST, "button", texts::kClear, kButton, 380, 250, 60, 30, false},
    {IDC_LOCAL_FILE, "button", texts::kLocal, kButton, 130, 270, 60, 30, false},
    // The playback page.
    {IDC_PLAYBACK_DEVICE, "static", "", kLabel | SS_ENDELLIPSIS, 20, 168, 420, 18, false},
    {IDC_SEEK, TRACKBAR_CLASSA, "", kSlider, 20, 190, 300, 28, false},
    {IDC_POSITION, "static", "", kLabel, 325, 196, 120, 18, false},
    {IDC_PLAY_PAUSE, "button", texts::kPause, kButton, 20, 228, 60, 30, false},
    {IDC_STOP, "button", texts::kStop, kButton, 90, 228, 60, 30, false},
    {IDC_PREVIOUS_CHANNEL, "button", texts::kPreviousChannel, kButton, 160, 228, 70, 30, false},
    {IDC_NEXT_CHANNEL, "button", texts::kNextChannel, kButton, 240, 228, 70, 30, false},
    {IDC_TRANSPORT_STATE, "static", "", kLabel | SS_ENDELLIPSIS, 320, 236, 120, 18, false},
    {IDC_VOLUME_LABEL, "static", texts::kVolume, kLabel, 20, 276, 40, 18, false},
    {IDC_VOLUME, TRACKBAR_CLASSA, "", kSlider, 60, 270, 200, 28, false},
    {IDC_MUTE, "button", texts::kMute, WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 275, 272, 70, 24,
     false},
    // While a queue of local files plays: "2/7 NAME".
    {IDC_QUEUE_PLACE, "static", "", kLabel | SS_ENDELLIPSIS, 20, 300, 420, 16, false},
    // The status line, under the pages.
    {IDC_STATUS, "static", "", kLabel | SS_ENDELLIPSIS | SS_SUNKEN, 10, 326, 440, 20, false},
    // Beside the device list, for devices a search cannot find.
    {IDC_ADD_DEVICE, "button", texts::kAddDeviceButton, kButton, 220, 60, 100, 30, false},
};

ui::Win32Ui& appUi() {
    return *currentUi;
}

void setAppUi(ui::Win32Ui* ui) {
    // Null restores defaultUi, so appUi() always has an object to return.
    currentUi = ui ? ui : &defaultUi;
}

bool handleWindowKey(const MSG& msg) {
    if (msg.message != WM_KEYDOWN || (msg.wParam != VK_PRIOR && msg.wParam != VK_NEXT)) return false;
    HWND main = appUi().control(IDC_TABS);
    // The main window is the tab control's parent; before the controls exist there is none, and
    // the key is dispatched as usual.
    main = main ? GetParent(main) : nullptr;
    // Keys meant for another top-level window are left alone.
    if (!main || (msg.hwnd != main && !IsChild(main, msg.hwnd))) return false;
    // An open drop-down list keeps its own paging keys.
    if (SendMessageA(appUi().control(IDC_RELAY_MODE), CB_GETDROPPEDSTATE, 0, 0)) return false;
    // Page Up gives step -1 and Page Down gives step 1.
    zapPressed(appUi(), msg.wParam == VK_PRIOR ? -1 : 1);
    return true;
}

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            onCreate(window);
            // Returning 0 lets creation go on; -1 would destroy the window.
            return 0;
        case WM_CONTEXTMENU:
            if (showListMenu(window, reinterpret_cast<HWND>(wParam), lParam)) return 0;
            break;
        case WM_DESTROY:
            // The address text is kept while the controls still exist.
            keepAddressTextNow(appUi());
            DeleteObject(smallFont);
            // GetMessage in WinMain then returns 0 and the loop ends.
            PostQuitMessage(0);
            return 0;
        case WM_NOTIFY:
            // Only TCN_SELCHANGE is acted on, yet every WM_NOTIFY, list view notifications
            // included, returns 0.
            if (reinterpret_cast<const NMHDR*>(lParam)->code == TCN_SELCHANGE)
                showPage(static_cast<int>(
                    SendMessageA(GetDlgItem(window, IDC_TABS), TCM_GETCURSEL, 0, 0)));
            return 0;
        case WM_DROPFILES:
            // onFilesDropped finishes the drop itself.
            onFilesDropped(window, reinterpret_cast<HDROP>(wParam));
            return 0;
        case WM_COMMAND:
            // The low word is the control or menu id and the high word the notification code; an
            // id with no command falls through to DefWindowProc.
            if (runCommand(appUi(), LOWORD(wParam), HIWORD(wParam))) return 0;
            break;
        case WM_HSCROLL:
            // A slider acts when the user lets go of it (mouse or keys), not while it moves.
            if (LOWORD(wParam) == TB_ENDTRACK && lParam != 0) {
                sliderReleased(appUi(), GetDlgCtrlID(reinterpret_cast<HWND>(lParam)));
                return 0;
            }
            break;
        case ui::Win32Ui::kRunMessage:
            // These two message ids belong to Win32Ui: each wParam is handed back to it, and its
            // result becomes the message's result.
            return ui::Win32Ui::handleRunMessage(wParam);
        case ui::Win32Ui::kLaterMessage:
            return ui::Win32Ui::handleLaterMessage(wParam);
        default:
            break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND startMainWindow(HINSTANCE instance, int showCommand) {
    // Registers the tab, list view and trackbar classes before WM_CREATE creates those controls.
    InitCommonControls();
    // A console-subsystem program: hide the console it was given.
    ShowWindow(GetConsoleWindow(), SW_HIDE);
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = mainWindowProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    wc.hIconSm = LoadIcon(nullptr, IDI_APPLICATION);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // A system colour index plus one, as a class background brush given by colour requires.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_MENU + 1));
    wc.lpszClassName = kMainWindowClass;
    // A class already registered in this process is not treated as an error.
    if (!RegisterClassExA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
    HWND window =
        CreateWindowExA(WS_EX_CLIENTEDGE, kMainWindowClass, texts::kWindowTitle,
                        WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT, CW_USEDEFAULT,
                        kMainWindowWidth, kMainWindowHeight, nullptr, nullptr, instance, nullptr);
    if (!window) return nullptr;
    // centre has already shown the window, so this applies the caller's show state, such as
    // minimized, afterwards.
    ShowWindow(window, showCommand);
    return window;
}
