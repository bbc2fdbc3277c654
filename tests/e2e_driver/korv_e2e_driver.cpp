// Drives the running Korvanstelle window from another process, as a user (or an accessibility
// tool) would: real window messages, posted where the window thread may be busy, and list-view
// structures placed in the program's own memory.
//
// It reads one command a line on standard input and answers each with one line on standard
// output: "OK" or "ERR", then tab-separated fields. Fields are UTF-8 with tab, line feed,
// carriage return and backslash written as \t \n \r \\ (the same escapes in commands).
//
//   window MS                      wait for the main window; OK pid
//   state ID                       OK visible enabled text (of control ID; a combo box's choice)
//   click ID [MS]                  post the button's command (refused when hidden or disabled)
//                                  and wait until the window thread has got past it
//   slide ID POS [MS]              move slider ID to POS and let go of it, as a drag ends
//   press ID [MS]                  click a check box (it toggles and tells the window)
//   checked ID                     OK 1 or 0: the check box's state
//   slider ID                      OK position maximum
//   devices                        OK count selection line...
//   select-device I                select line I (-1: none) and tell the window (LBN_SELCHANGE)
//   set-address TEXT               replace the address edit's text
//   tab I MS                       click tab I and wait until its page shows
//   rows                           OK count firstSelected name url name url ...
//   insert-row I NAME URL          insert a row at I
//   select-rows I...               select these rows only (none: clear the selection)
//   open-file PATH MS [ID]         click Local (or button ID: Import), type PATH into the
//                                  open dialog, press OK
//   box MS                         wait for a message box; OK caption text (then closes it)
//   no-box MS                      OK when no message box shows within MS, else ERR caption text
//   answer-dialog TEXT MS          type TEXT into the open dialog's edit (the 添加设备 dialog)
//                                  and press its OK; OK once the dialog has closed
//   key ID VK [MS]                 post a key press (virtual-key code VK) to control ID, as
//                                  typed while it has the focus
//   ping                           OK ms: how long the window thread took to answer a message
//   close                          close the main window
//   quit                           end the driver
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_driver/driver_line.h"

namespace {

constexpr int kDeviceList = 105;
constexpr int kAddressEdit = 103;
constexpr int kAddressList = 107;
constexpr int kTabs = 108;
constexpr int kLocalFile = 115;
constexpr int kMessageBoxText = 0xFFFF;
constexpr UINT kSendTimeoutMs = 5000;

HWND mainWindow = nullptr;
DWORD programPid = 0;

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
    return s;
}

void reply(bool ok, const std::vector<std::string>& fields = {}) {
    std::vector<std::string> all{ok ? "OK" : "ERR"};
    all.insert(all.end(), fields.begin(), fields.end());
    const std::string line = driverline::join(all) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Waits in small steps, at most ms, for done() to hold.
template <typename F>
bool waitFor(F done, int ms) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (done()) return true;
        if (GetTickCount() - start >= static_cast<DWORD>(ms)) return false;
        Sleep(50);
    }
}

HWND control(int id) {
    if (!mainWindow) return nullptr;
    if (id == kAddressEdit || id == kAddressList)
        return GetDlgItem(GetDlgItem(mainWindow, kTabs), id);
    return GetDlgItem(mainWindow, id);
}

// Sends a message and waits a bounded time, so a busy window thread cannot hold the driver.
// Pointers it carries must be either ones the system copies across (texts of WM_GETTEXT,
// WM_SETTEXT, LB_GETTEXT) or addresses inside the program (RemoteBlock). False when the
// window did not answer in time.
bool sendBounded(HWND h, UINT message, WPARAM w, LPARAM l, LRESULT* result = nullptr) {
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutW(h, message, w, l, SMTO_ABORTIFHUNG, kSendTimeoutMs, &r)) return false;
    if (result) *result = static_cast<LRESULT>(r);
    return true;
}

// A window's text from the window manager's copy: no message, so it answers even while the
// program's window thread is busy.
std::string storedText(HWND h) {
    wchar_t buf[1024] = {};
    InternalGetWindowText(h, buf, 1024);
    return narrow(buf);
}

// An edit control keeps its own text: ask it.
std::string askedText(HWND h) {
    std::vector<wchar_t> buf(8192, L'\0');
    LRESULT n = 0;
    if (!sendBounded(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()), &n))
        return {};
    return narrow(std::wstring(buf.data(), static_cast<std::size_t>(n)));
}

// Memory inside the program, for messages whose structures the control reads or fills there.
class RemoteBlock {
  public:
    explicit RemoteBlock(std::size_t size) : size_(size) {
        process_ = OpenProcess(
            PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_QUERY_INFORMATION,
            FALSE, programPid);
        if (process_)
            address_ =
                VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
    ~RemoteBlock() {
        if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
        if (process_) CloseHandle(process_);
    }
    RemoteBlock(const RemoteBlock&) = delete;
    RemoteBlock& operator=(const RemoteBlock&) = delete;

    bool valid() const { return address_ != nullptr; }
    char* at(std::size_t offset) const { return static_cast<char*>(address_) + offset; }
    bool write(std::size_t offset, const void* data, std::size_t n) {
        SIZE_T done = 0;
        return offset + n <= size_ && WriteProcessMemory(process_, at(offset), data, n, &done) &&
               done == n;
    }
    bool read(std::size_t offset, void* data, std::size_t n) {
        SIZE_T done = 0;
        return offset + n <= size_ && ReadProcessMemory(process_, at(offset), data, n, &done) &&
               done == n;
    }

  private:
    HANDLE process_ = nullptr;
    void* address_ = nullptr;
    std::size_t size_ = 0;
};

struct FoundBox {
    HWND box = nullptr;
    bool messageBox = false;
};

// Top-level dialogs (#32770) of the program: message boxes (with the static text 0xFFFF)
// and the file dialogs.
BOOL CALLBACK collectDialog(HWND h, LPARAM param) {
    auto* found = reinterpret_cast<std::vector<FoundBox>*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid != programPid || !IsWindowVisible(h)) return TRUE;
    wchar_t cls[32] = {};
    GetClassNameW(h, cls, 32);
    if (std::wcscmp(cls, L"#32770") != 0) return TRUE;
    found->push_back({h, GetDlgItem(h, kMessageBoxText) != nullptr});
    return TRUE;
}

HWND findDialog(bool messageBox) {
    std::vector<FoundBox> found;
    EnumWindows(collectDialog, reinterpret_cast<LPARAM>(&found));
    for (const auto& f : found)
        if (f.messageBox == messageBox) return f.box;
    return nullptr;
}

void closeBox(HWND box) {
    HWND ok = GetDlgItem(box, IDOK);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
}

void cmdWindow(const std::vector<std::string>& a) {
    const int ms = a.size() > 1 ? std::atoi(a[1].c_str()) : 10000;
    const bool found = waitFor(
        [] {
            mainWindow = FindWindowW(L"Korvanstelle 1.1", L"Korvanstelle 1.1");
            return mainWindow != nullptr && IsWindowVisible(mainWindow);
        },
        ms);
    if (!found) return reply(false, {"no window"});
    GetWindowThreadProcessId(mainWindow, &programPid);
    reply(true, {std::to_string(programPid)});
}

void cmdState(const std::vector<std::string>& a) {
    HWND h = a.size() > 1 ? control(std::atoi(a[1].c_str())) : nullptr;
    if (!h) return reply(false, {"no such control"});
    // An edit's and a combo box's texts are theirs, not the window manager's: asked for.
    wchar_t cls[32] = {};
    GetClassNameW(h, cls, 32);
    const bool asked = GetDlgCtrlID(h) == kAddressEdit || _wcsicmp(cls, L"ComboBox") == 0;
    const std::string text = asked ? askedText(h) : storedText(h);
    reply(true, {IsWindowVisible(h) ? "1" : "0", IsWindowEnabled(h) ? "1" : "0", text});
}

// Posts what post() posts to the window thread, and waits (at most ms) until the thread has
// got past it: a harmless edit flag, posted behind it to the same thread, is set once the
// thread has handled what came before or entered a modal loop (a message box, a dialog)
// inside it. A sent message could overtake what was posted.
template <typename Post>
bool postAndWait(Post post, int ms) {
    HWND edit = control(kAddressEdit);
    if (!sendBounded(edit, EM_SETMODIFY, FALSE, 0)) return false;
    post();
    PostMessageW(edit, EM_SETMODIFY, TRUE, 0);
    return waitFor(
        [&] {
            LRESULT modified = 0;
            return sendBounded(edit, EM_GETMODIFY, 0, 0, &modified) && modified;
        },
        ms);
}

// Posts a command to the main window as the control would, and waits until the window thread
// has got past it.
bool postCommandAndWait(int id, int code, HWND from, int ms) {
    return postAndWait(
        [&] {
            PostMessageW(mainWindow, WM_COMMAND, MAKEWPARAM(id, code),
                         reinterpret_cast<LPARAM>(from));
        },
        ms);
}

// The control named by a[1] when a user could use it; otherwise replies why not and gives
// null.
HWND usableControl(const std::vector<std::string>& a) {
    HWND h = a.size() > 1 ? control(std::atoi(a[1].c_str())) : nullptr;
    if (!h) reply(false, {"no such control"});
    // What a user could not click, the driver does not click either.
    else if (!IsWindowVisible(h)) reply(false, {"hidden"});
    else if (!IsWindowEnabled(h)) reply(false, {"disabled"});
    else return h;
    return nullptr;
}

void cmdClick(const std::vector<std::string>& a) {
    const int id = a.size() > 1 ? std::atoi(a[1].c_str()) : 0;
    const int ms = a.size() > 2 ? std::atoi(a[2].c_str()) : 30000;
    HWND h = usableControl(a);
    if (!h) return;
    // Posted: the command may keep the window thread busy (a push) or open a modal box.
    if (postCommandAndWait(id, BN_CLICKED, h, ms)) return reply(true);
    // What was seen at the end, to tell a busy window thread from a lost mark.
    LRESULT modified = -1;
    const bool answers = sendBounded(control(kAddressEdit), EM_GETMODIFY, 0, 0, &modified);
    HWND box = findDialog(true);
    HWND dialog = findDialog(false);
    reply(false, {"window thread busy", answers ? "window answers" : "window does not answer",
                  "edit mark " + std::to_string(modified),
                  box ? "message box: " + storedText(box) : "no message box",
                  dialog ? "dialog: " + storedText(dialog) : "no dialog"});
}

// Where a drag leaves the slider, and what the slider then tells its parent.
void cmdSlide(const std::vector<std::string>& a) {
    const int position = a.size() > 2 ? std::atoi(a[2].c_str()) : 0;
    const int ms = a.size() > 3 ? std::atoi(a[3].c_str()) : 10000;
    HWND h = usableControl(a);
    if (!h) return;
    if (!sendBounded(h, TBM_SETPOS, TRUE, position)) return reply(false, {"slider does not answer"});
    reply(postAndWait(
        [&] {
            PostMessageW(mainWindow, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, position),
                         reinterpret_cast<LPARAM>(h));
            PostMessageW(mainWindow, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0),
                         reinterpret_cast<LPARAM>(h));
        },
        ms));
}

void cmdPress(const std::vector<std::string>& a) {
    const int ms = a.size() > 2 ? std::atoi(a[2].c_str()) : 10000;
    HWND h = usableControl(a);
    if (!h) return;
    reply(postAndWait([&] { PostMessageW(h, BM_CLICK, 0, 0); }, ms));
}

void cmdChecked(const std::vector<std::string>& a) {
    HWND h = a.size() > 1 ? control(std::atoi(a[1].c_str())) : nullptr;
    LRESULT state = 0;
    if (!h || !sendBounded(h, BM_GETCHECK, 0, 0, &state)) return reply(false, {"no answer"});
    reply(true, {state == BST_CHECKED ? "1" : "0"});
}

void cmdSlider(const std::vector<std::string>& a) {
    HWND h = a.size() > 1 ? control(std::atoi(a[1].c_str())) : nullptr;
    LRESULT position = 0, maximum = 0;
    if (!h || !sendBounded(h, TBM_GETPOS, 0, 0, &position) ||
        !sendBounded(h, TBM_GETRANGEMAX, 0, 0, &maximum))
        return reply(false, {"no answer"});
    reply(true, {std::to_string(position), std::to_string(maximum)});
}

void cmdDevices() {
    HWND list = control(kDeviceList);
    LRESULT count = 0, selection = 0;
    if (!list || !sendBounded(list, LB_GETCOUNT, 0, 0, &count) ||
        !sendBounded(list, LB_GETCURSEL, 0, 0, &selection))
        return reply(false, {"device list does not answer"});
    std::vector<std::string> fields = {std::to_string(count), std::to_string(selection)};
    for (LRESULT i = 0; i < count; ++i) {
        LRESULT length = 0;
        if (!sendBounded(list, LB_GETTEXTLEN, i, 0, &length) || length < 0 || length > 4096)
            return reply(false, {"line length"});
        // Only the W form of LB_GETTEXT is carried across processes.
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        LRESULT got = 0;
        if (!sendBounded(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()), &got) ||
            got < 0)
            return reply(false, {"line text"});
        text.resize(static_cast<std::size_t>(got));
        fields.push_back(narrow(text));
    }
    reply(true, fields);
}

void cmdSelectDevice(const std::vector<std::string>& a) {
    HWND list = control(kDeviceList);
    const int index = a.size() > 1 ? std::atoi(a[1].c_str()) : -1;
    LRESULT r = 0;
    // Clearing the selection (-1) answers LB_ERR too.
    if (!list || !sendBounded(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0, &r) ||
        (r == LB_ERR && index != -1))
        return reply(false, {"cannot select"});
    // A list box tells its parent about a selection only when the user makes it.
    if (!postCommandAndWait(kDeviceList, LBN_SELCHANGE, list, 10000))
        return reply(false, {"window thread busy"});
    reply(true);
}

void cmdSetAddress(const std::vector<std::string>& a) {
    HWND edit = control(kAddressEdit);
    const std::wstring text = widen(a.size() > 1 ? a[1] : std::string());
    if (!edit || !sendBounded(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())))
        return reply(false, {"edit does not answer"});
    reply(true);
}

void cmdTab(const std::vector<std::string>& a) {
    const int tab = a.size() > 1 ? std::atoi(a[1].c_str()) : 0;
    const int ms = a.size() > 2 ? std::atoi(a[2].c_str()) : 5000;
    HWND tabs = control(kTabs);
    if (!tabs) return reply(false, {"no tab control"});
    RemoteBlock block(sizeof(RECT));
    LRESULT ok = 0;
    if (!block.valid() ||
        !sendBounded(tabs, TCM_GETITEMRECT, tab, reinterpret_cast<LPARAM>(block.at(0)), &ok) || !ok)
        return reply(false, {"no tab rectangle"});
    RECT r{};
    if (!block.read(0, &r, sizeof r)) return reply(false, {"cannot read the rectangle"});
    // A tab control tells its parent of a page change (WM_NOTIFY) only after a click on it.
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    PostMessageW(tabs, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(tabs, WM_LBUTTONUP, 0, at);
    HWND edit = control(kAddressEdit);
    const bool shown = waitFor(
        [&] {
            LRESULT current = -1;
            return sendBounded(tabs, TCM_GETCURSEL, 0, 0, &current) && current == tab &&
                   (IsWindowVisible(edit) != 0) == (tab == 0);
        },
        ms);
    if (!shown) return reply(false, {"page did not change"});
    reply(true);
}

std::string cellText(HWND list, RemoteBlock& block, int row, int column) {
    constexpr std::size_t kChars = 2048;
    LVITEMW item{};
    item.iSubItem = column;
    item.cchTextMax = kChars;
    item.pszText = reinterpret_cast<wchar_t*>(block.at(sizeof(LVITEMW)));
    std::vector<wchar_t> text(kChars, L'\0');
    block.write(sizeof(LVITEMW), text.data(), kChars * sizeof(wchar_t));
    LRESULT n = 0;
    if (!block.write(0, &item, sizeof item) ||
        !sendBounded(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(block.at(0)), &n) ||
        !block.read(sizeof(LVITEMW), text.data(), kChars * sizeof(wchar_t)))
        return {};
    text.back() = L'\0';
    return narrow(text.data());
}

void cmdRows() {
    HWND list = control(kAddressList);
    RemoteBlock block(sizeof(LVITEMW) + 2048 * sizeof(wchar_t));
    LRESULT count = 0, selected = -1;
    if (!list || !block.valid() || !sendBounded(list, LVM_GETITEMCOUNT, 0, 0, &count) ||
        !sendBounded(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED, &selected))
        return reply(false, {"address list does not answer"});
    std::vector<std::string> fields = {std::to_string(count), std::to_string(selected)};
    for (int i = 0; i < count; ++i) {
        fields.push_back(cellText(list, block, i, 0));
        fields.push_back(cellText(list, block, i, 1));
    }
    reply(true, fields);
}

void cmdInsertRow(const std::vector<std::string>& a) {
    if (a.size() < 4) return reply(false, {"usage: insert-row I NAME URL"});
    HWND list = control(kAddressList);
    const int index = std::atoi(a[1].c_str());
    const std::wstring name = widen(a[2]), url = widen(a[3]);
    const std::size_t textAt = sizeof(LVITEMW);
    RemoteBlock block(textAt + (name.size() + url.size() + 2) * sizeof(wchar_t));
    if (!list || !block.valid()) return reply(false, {"no address list"});
    block.write(textAt, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    const std::size_t urlAt = textAt + (name.size() + 1) * sizeof(wchar_t);
    block.write(urlAt, url.c_str(), (url.size() + 1) * sizeof(wchar_t));

    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.pszText = reinterpret_cast<wchar_t*>(block.at(textAt));
    LRESULT row = -1;
    if (!block.write(0, &item, sizeof item) ||
        !sendBounded(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(block.at(0)), &row) ||
        row < 0)
        return reply(false, {"insert refused"});
    item.iItem = static_cast<int>(row);
    item.iSubItem = 1;
    item.pszText = reinterpret_cast<wchar_t*>(block.at(urlAt));
    LRESULT set = 0;
    if (!block.write(0, &item, sizeof item) ||
        !sendBounded(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(block.at(0)), &set) || !set)
        return reply(false, {"url cell refused"});
    reply(true, {std::to_string(row)});
}

bool setRowState(HWND list, RemoteBlock& block, int row, UINT state) {
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = state;
    LRESULT ok = 0;
    return block.write(0, &item, sizeof item) &&
           sendBounded(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                       reinterpret_cast<LPARAM>(block.at(0)), &ok) &&
           ok;
}

void cmdSelectRows(const std::vector<std::string>& a) {
    HWND list = control(kAddressList);
    RemoteBlock block(sizeof(LVITEMW));
    if (!list || !block.valid()) return reply(false, {"no address list"});
    if (!setRowState(list, block, -1, 0)) return reply(false, {"cannot clear the selection"});
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (!setRowState(list, block, std::atoi(a[i].c_str()), LVIS_SELECTED))
            return reply(false, {"cannot select row " + a[i]});
    }
    reply(true);
}

// The open dialog's file-name field: the combo box cmb13 of the explorer-style dialog, or the
// edit edt1 of the older one.
HWND fileNameField(HWND dialog) {
    if (HWND combo = GetDlgItem(dialog, 0x47C)) return combo;
    return GetDlgItem(dialog, 0x480);
}

void cmdOpenFile(const std::vector<std::string>& a) {
    if (a.size() < 2) return reply(false, {"usage: open-file PATH MS [BUTTON]"});
    const std::wstring path = widen(a[1]);
    const int ms = a.size() > 2 ? std::atoi(a[2].c_str()) : 15000;
    const int id = a.size() > 3 ? std::atoi(a[3].c_str()) : kLocalFile;
    HWND button = control(id);
    if (!button || !IsWindowVisible(button) || !IsWindowEnabled(button))
        return reply(false, {"the button is not clickable"});
    PostMessageW(mainWindow, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
    HWND dialog = nullptr;
    if (!waitFor([&] { return (dialog = findDialog(false)) != nullptr && fileNameField(dialog); },
                 ms))
        return reply(false, {"no open dialog"});
    const std::string title = storedText(dialog);
    HWND field = fileNameField(dialog);
    if (!sendBounded(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str())))
        return reply(false, {"file name field does not answer"});
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    if (!waitFor([&] { return !IsWindow(dialog); }, ms)) {
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return reply(false, {"open dialog did not take the file"});
    }
    reply(true, {title});
}

void cmdBox(const std::vector<std::string>& a) {
    const int ms = a.size() > 1 ? std::atoi(a[1].c_str()) : 10000;
    HWND box = nullptr;
    if (!waitFor([&] { return (box = findDialog(true)) != nullptr; }, ms))
        return reply(false, {"no message box"});
    const std::string caption = storedText(box);
    const std::string text = storedText(GetDlgItem(box, kMessageBoxText));
    closeBox(box);
    if (!waitFor([&] { return !IsWindow(box); }, 5000))
        return reply(false, {"box did not close", caption, text});
    reply(true, {caption, text});
}

void cmdNoBox(const std::vector<std::string>& a) {
    const int ms = a.size() > 1 ? std::atoi(a[1].c_str()) : 1000;
    HWND box = nullptr;
    if (!waitFor([&] { return (box = findDialog(true)) != nullptr; }, ms)) return reply(true);
    const std::string caption = storedText(box);
    const std::string text = storedText(GetDlgItem(box, kMessageBoxText));
    closeBox(box);
    reply(false, {caption, text});
}

// The dialog's edit, as the program makes it.
constexpr int kDialogEdit = 1001;

void cmdAnswerDialog(const std::vector<std::string>& a) {
    if (a.size() < 2) return reply(false, {"usage: answer-dialog TEXT MS"});
    const std::wstring text = widen(a[1]);
    const int ms = a.size() > 2 ? std::atoi(a[2].c_str()) : 10000;
    // Its label has the id message boxes give their text, so either kind may be it.
    HWND dialog = nullptr;
    if (!waitFor(
            [&] {
                std::vector<FoundBox> found;
                EnumWindows(collectDialog, reinterpret_cast<LPARAM>(&found));
                for (const auto& f : found)
                    if (GetDlgItem(f.box, kDialogEdit)) dialog = f.box;
                return dialog != nullptr;
            },
            ms))
        return reply(false, {"no dialog with an edit"});
    if (!sendBounded(GetDlgItem(dialog, kDialogEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())))
        return reply(false, {"the dialog's edit does not answer"});
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    if (!waitFor([&] { return !IsWindow(dialog); }, ms)) return reply(false, {"the dialog stayed open"});
    reply(true);
}

void cmdKey(const std::vector<std::string>& a) {
    const UINT key = a.size() > 2 ? static_cast<UINT>(std::atoi(a[2].c_str())) : 0;
    const int ms = a.size() > 3 ? std::atoi(a[3].c_str()) : 10000;
    HWND h = usableControl(a);
    if (!h) return;
    reply(postAndWait(
        [&] {
            PostMessageW(h, WM_KEYDOWN, key, 1);
            PostMessageW(h, WM_KEYUP, key, 1 | (1u << 30) | (1u << 31));
        },
        ms));
}

void cmdPing() {
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (!sendBounded(mainWindow, WM_NULL, 0, 0)) return reply(false, {"no answer"});
    QueryPerformanceCounter(&end);
    reply(true, {std::to_string((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart)});
}

void cmdClose() {
    PostMessageW(mainWindow, WM_CLOSE, 0, 0);
    reply(true);
}

}  // namespace

int main() {
    char line[16384];
    while (std::fgets(line, sizeof line, stdin)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const std::vector<std::string> a = driverline::split(text);
        const std::string& c = a[0];
        if (c == "quit") {
            reply(true);
            break;
        }
        if (c != "window" && !mainWindow) {
            reply(false, {"no window yet"});
            continue;
        }
        // clang-format off
        if (c == "window") cmdWindow(a);
        else if (c == "state") cmdState(a);
        else if (c == "click") cmdClick(a);
        else if (c == "slide") cmdSlide(a);
        else if (c == "press") cmdPress(a);
        else if (c == "checked") cmdChecked(a);
        else if (c == "slider") cmdSlider(a);
        else if (c == "devices") cmdDevices();
        else if (c == "select-device") cmdSelectDevice(a);
        else if (c == "set-address") cmdSetAddress(a);
        else if (c == "tab") cmdTab(a);
        else if (c == "rows") cmdRows();
        else if (c == "insert-row") cmdInsertRow(a);
        else if (c == "select-rows") cmdSelectRows(a);
        else if (c == "open-file") cmdOpenFile(a);
        else if (c == "box") cmdBox(a);
        else if (c == "no-box") cmdNoBox(a);
        else if (c == "answer-dialog") cmdAnswerDialog(a);
        else if (c == "key") cmdKey(a);
        else if (c == "ping") cmdPing();
        else if (c == "close") cmdClose();
        else reply(false, {"unknown command"});
        // clang-format on
    }
    return 0;
}
