/*
 * Carries out the Ui operations on the main window's real controls. Work that must see the
 * controls in one consistent state goes through onWindowThread: on the window's thread it runs at
 * once, and from another thread it is sent as kRunMessage with the address of the caller's
 * std::function, which handleRunMessage invokes while the sender waits. later() instead posts a
 * heap-allocated function as kLaterMessage, which handleLaterMessage runs and frees. Device lines
 * keep a DeviceRecord pointer as item data: addDeviceIfAbsent takes a reference for it, and
 * resetDevices and removeDevice give it back. Texts cross the interface as UTF-8 and reach the
 * list controls as UTF-16 through the W messages.
 */
#include "ui/win32_ui.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ids.h"
#include "platform/codepage.h"
#include "ui/device_line.h"

namespace ui {

// Until this runs, main_ is null, so onWindowThread and later return without running anything.
// Every wrapped operation then gives back its default, such as an empty record or -1 from
// addDeviceIfAbsent.
void Win32Ui::attach(HWND mainWindow) {
    main_ = mainWindow;
}

// The address edit and the address list are children of the tab control, not of the main window,
// so they are looked up one level down.
HWND Win32Ui::control(int id) const {
    if (id == IDC_ADDRESS_EDIT || id == IDC_ADDRESS_LIST)
        return GetDlgItem(GetDlgItem(main_, IDC_TABS), id);
    return GetDlgItem(main_, id);
}

// wParam points at a std::function on the sender's stack. It stays valid only because
// onWindowThread blocks in SendMessageA until this returns.
LRESULT Win32Ui::handleRunMessage(WPARAM wParam) {
    (*reinterpret_cast<const std::function<void()>*>(wParam))();
    return 0;
}

// Takes over the function that later() allocated, so it is freed once it has run, or freed unrun
// when it is empty.
LRESULT Win32Ui::handleLaterMessage(WPARAM wParam) {
    const std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(wParam));
    if (work && *work) (*work)();
    return 0;
}

// Unlike the base class, this never runs work in the caller. With no window attached the work is
// dropped, and when the post fails the copy is freed here, because no message will ever carry it.
void Win32Ui::later(std::function<void()> work) {
    if (main_ == nullptr) return;
    auto* posted = new std::function<void()>(std::move(work));
    if (!PostMessageA(main_, kLaterMessage, reinterpret_cast<WPARAM>(posted), 0)) delete posted;
}

// A call made on the window's own thread runs f directly, so handlers that call Ui operations do
// not go through a message. From any other thread, SendMessageA waits until the window thread has
// run f.
void Win32Ui::onWindowThread(const std::function<void()>& f) {
    if (main_ == nullptr) return;
    if (GetWindowThreadProcessId(main_, nullptr) == GetCurrentThreadId()) {
        f();
        return;
    }
    SendMessageA(main_, kRunMessage, reinterpret_cast<WPARAM>(&f), 0);
}

namespace {

// The device list is a Unicode window: its lines go in and out as UTF-16, so a name in any
// script shows whole whatever the ANSI code page. The seam's texts are UTF-8.
std::wstring wideText(std::string_view utf8) {
    // char16_t and wchar_t are both 16-bit on Windows, so an element-by-element copy keeps every
    // UTF-16 unit.
    const std::u16string w = codepage::toUtf16(utf8, codepage::CodePage::Utf8);
    return std::wstring(w.begin(), w.end());
}

// The text of a list box line, read on the window thread.
std::string lineText(HWND list, int line) {
    // LB_ERR, from a line that does not exist, gives an empty text. The buffer has one more
    // character for the terminator.
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, line, 0);
    if (length == LB_ERR || length < 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT got = SendMessageW(list, LB_GETTEXT, line, reinterpret_cast<LPARAM>(text.data()));
    // The count LB_GETTEXT reports is clamped to the buffer, and an error count leaves the text
    // empty.
    text.resize(got > 0 ? std::min(static_cast<std::size_t>(got), text.size()) : 0);
    return codepage::fromUtf16(std::u16string(text.begin(), text.end()), codepage::CodePage::Utf8);
}

}  // namespace

// Single messages skip onWindowThread: SendMessageA to another thread's window already waits for
// that thread to answer.
int Win32Ui::deviceCount() {
    return static_cast<int>(SendMessageA(control(IDC_DEVICE_LIST), LB_GETCOUNT, 0, 0));
}

// LB_GETCURSEL gives LB_ERR (-1) when no line is selected, which is the -1 the interface promises.
int Win32Ui::deviceSelection() {
    return static_cast<int>(SendMessageA(control(IDC_DEVICE_LIST), LB_GETCURSEL, 0, 0));
}

// Item data of 0 marks a line with no record attached yet, and LB_ERR marks a line that does not
// exist. Both leave ref empty.
RecordRef Win32Ui::deviceRecord(int line) {
    RecordRef ref;
    onWindowThread([&] {
        LRESULT data = SendMessageA(control(IDC_DEVICE_LIST), LB_GETITEMDATA, line, 0);
        if (data != LB_ERR && data != 0) ref = RecordRef(reinterpret_cast<DeviceRecord*>(data));
    });
    return ref;
}

// The text is converted before the call so the window thread does less. The duplicate scan and the
// append run in one window-thread call, so two workers adding the same device are serialised and
// only the first one appends.
int Win32Ui::addDeviceIfAbsent(std::string_view text, DeviceRecord* record) {
    const std::string t(text);
    const std::wstring wide = wideText(text);
    int line = -1;
    onWindowThread([&] {
        HWND list = control(IDC_DEVICE_LIST);
        const int n = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
        for (int j = 0; j < n; ++j) {
            // sameDevice compares the lines' address parts. A match returns from the lambda,
            // leaving line at -1 and the record untouched.
            if (sameDevice(lineText(list, j), t)) return;
        }
        LRESULT i = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
        // A negative answer (LB_ERR or LB_ERRSPACE) means nothing was added, so no reference is
        // taken.
        if (i < 0) return;
        // This reference belongs to the list. It is what resetDevices and removeDevice release
        // when the line goes.
        if (record) record->retain();
        SendMessageA(list, LB_SETITEMDATA, i, reinterpret_cast<LPARAM>(record));
        // The index LB_ADDSTRING returned is used rather than the count, since that is where the
        // line actually landed.
        line = static_cast<int>(i);
    });
    return line;
}

// A null record skips the loop, so the answer is false.
bool Win32Ui::renameDevice(const DeviceRecord* record, std::string_view text) {
    const std::wstring t = wideText(text);
    bool renamed = false;
    onWindowThread([&] {
        HWND list = control(IDC_DEVICE_LIST);
        const int n = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
        for (int i = 0; record != nullptr && i < n; ++i) {
            const LRESULT data = SendMessageA(list, LB_GETITEMDATA, i, 0);
            if (data != reinterpret_cast<LRESULT>(record)) continue;
            // A list box cannot change a line's text: the line is put anew at its place,
            // with its record (whose reference the list keeps), and the selection as it was.
            const LRESULT selection = SendMessageA(list, LB_GETCURSEL, 0, 0);
            SendMessageA(list, LB_DELETESTRING, i, 0);
            const LRESULT at =
                SendMessageW(list, LB_INSERTSTRING, i, reinterpret_cast<LPARAM>(t.c_str()));
            if (at < 0) return;
            // The same pointer goes back on the line without retain or release, so the list's
            // single reference carries over unchanged.
            SendMessageA(list, LB_SETITEMDATA, at, data);
            // The new line sits at the old index, so restoring the old selection index reselects
            // the same device.
            if (selection != LB_ERR) SendMessageA(list, LB_SETCURSEL, selection, 0);
            renamed = true;
            return;
        }
    });
    return renamed;
}

// Lines without a record give null entries. The result therefore has one entry per line, in line
// order, all read in a single window-thread call.
std::vector<RecordRef> Win32Ui::deviceRecords() {
    std::vector<RecordRef> out;
    onWindowThread([&] {
        HWND list = control(IDC_DEVICE_LIST);
        int n = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            LRESULT data = SendMessageA(list, LB_GETITEMDATA, i, 0);
            out.emplace_back(data == LB_ERR ? nullptr : reinterpret_cast<DeviceRecord*>(data));
        }
    });
    return out;
}

// Pointers are gathered and the list emptied on the window thread. The references are released
// only after that call returns, so no release runs while the caller holds the window thread.
void Win32Ui::resetDevices() {
    std::vector<DeviceRecord*> held;
    onWindowThread([&] {
        HWND list = control(IDC_DEVICE_LIST);
        int n = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            LRESULT data = SendMessageA(list, LB_GETITEMDATA, i, 0);
            if (data != LB_ERR && data != 0) held.push_back(reinterpret_cast<DeviceRecord*>(data));
        }
        SendMessageA(list, LB_RESETCONTENT, 0, 0);
    });
    for (DeviceRecord* r : held) r->release();
}

// Only the first line holding record is removed. Its reference is released after the window-thread
// call, as in resetDevices.
bool Win32Ui::removeDevice(const DeviceRecord* record) {
    DeviceRecord* gone = nullptr;
    onWindowThread([&] {
        HWND list = control(IDC_DEVICE_LIST);
        const int n = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
        for (int i = 0; record != nullptr && i < n; ++i) {
            const LRESULT data = SendMessageA(list, LB_GETITEMDATA, i, 0);
            if (data != reinterpret_cast<LRESULT>(record)) continue;
            SendMessageA(list, LB_DELETESTRING, i, 0);
            gone = reinterpret_cast<DeviceRecord*>(data);
            return;
        }
    });
    if (gone) gone->release();
    return gone != nullptr;
}

// LB_SETCURSEL does not notify the parent, so LBN_SELCHANGE is sent by hand to make the window
// react as it would to a click. A line of -1 clears the selection.
void Win32Ui::setDeviceSelection(int line) {
    onWindowThread([&] {
        HWND list = control(IDC_DEVICE_LIST);
        SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(line), 0);
        SendMessageA(main_, WM_COMMAND, MAKEWPARAM(IDC_DEVICE_LIST, LBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(list));
    });
}

namespace {

// The edit's id inside the address dialog, used to set focus and to read the answer.
constexpr int kAddressEditId = 1001;

// The dialog's layout in dialog units, built in memory: the program has no resource file.
class DialogTemplate {
  public:
    // Writes the DLGTEMPLATE header: the style, a zero extended style, the item count, x and y at
    // 0, the size, no menu, the default class, the title, then the point size and face that
    // DS_SETFONT requires. items must equal the number of item() calls that follow.
    DialogTemplate(const wchar_t* title, short cx, short cy, WORD items) {
        dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER);
        dword(0);
        word(items);
        for (const short v : {short{0}, short{0}, cx, cy}) word(static_cast<WORD>(v));
        word(0);  // no menu
        word(0);  // the standard dialog class
        text(title);
        word(9);
        text(L"Tahoma");
    }
    // Each DLGITEMTEMPLATE must start on a DWORD boundary, hence the padding. The 0xFFFF before
    // kind tells the dialog manager that kind is a predefined class atom, not a class name.
    void item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD kind, const wchar_t* title) {
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
        dword(style | WS_CHILD | WS_VISIBLE);
        dword(0);
        for (const short v : {x, y, cx, cy}) word(static_cast<WORD>(v));
        word(id);
        word(0xFFFF);
        word(kind);  // 0x80 button, 0x81 edit, 0x82 static
        text(title);
        word(0);  // no creation data
    }
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

  private:
    // Bytes go in least significant first, the layout the template structures use on Windows.
    void word(WORD w) {
        bytes_.push_back(static_cast<char>(w & 0xFF));
        bytes_.push_back(static_cast<char>(w >> 8));
    }
    void dword(DWORD d) {
        word(static_cast<WORD>(d & 0xFFFF));
        word(static_cast<WORD>(d >> 16));
    }
    // Writes the characters as 16-bit units followed by a terminating 0, as the template format
    // expects for strings.
    void text(const wchar_t* s) {
        for (; *s; ++s) word(static_cast<WORD>(*s));
        word(0);
    }
    std::vector<char> bytes_;  // DLGTEMPLATE wants DWORD alignment: a vector's data has it
};

// The lParam of DialogBoxIndirectParamW is the address of the caller's answer string, kept in
// DWLP_USER so the OK handler can fill it. Returning FALSE from WM_INITDIALOG keeps the focus just
// set on the edit.
INT_PTR CALLBACK addressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            SetFocus(GetDlgItem(dialog, kAddressEditId));
            return FALSE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                auto* answer = reinterpret_cast<std::wstring*>(GetWindowLongPtrW(dialog, DWLP_USER));
                HWND edit = GetDlgItem(dialog, kAddressEditId);
                const int length = GetWindowTextLengthW(edit);
                // One extra character makes room for GetWindowTextW's terminator. The resize then
                // drops it.
                answer->assign(static_cast<std::size_t>(length) + 1, L'\0');
                GetWindowTextW(edit, answer->data(), length + 1);
                answer->resize(static_cast<std::size_t>(length));
                // 1 means OK and 0 means Cancel. This becomes DialogBoxIndirectParamW's return
                // value, which askDeviceAddress tests.
                EndDialog(dialog, 1);
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, 0);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

std::optional<std::string> Win32Ui::askDeviceAddress() {
    std::optional<std::string> result;
    onWindowThread([&] {
        // 4 matches the four item() calls below: the prompt, the edit, OK and Cancel.
        DialogTemplate t(reinterpret_cast<const wchar_t*>(u"添加设备"), 220, 70, 4);
        t.item(SS_LEFT, 8, 8, 204, 10, 0xFFFF, 0x82,
               reinterpret_cast<const wchar_t*>(u"设备地址（IP、IP:端口 或 描述文件网址）："));
        t.item(WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 8, 22, 204, 13, kAddressEditId, 0x81, L"");
        t.item(BS_DEFPUSHBUTTON | WS_TABSTOP, 106, 46, 50, 15, IDOK, 0x80,
               reinterpret_cast<const wchar_t*>(u"确定"));
        t.item(BS_PUSHBUTTON | WS_TABSTOP, 162, 46, 50, 15, IDCANCEL, 0x80,
               reinterpret_cast<const wchar_t*>(u"取消"));
        std::wstring answer;
        // The modal loop runs on the window thread with main_ as owner, so the main window is
        // disabled until the user closes the dialog. A worker that asked waits inside
        // onWindowThread the whole time.
        const INT_PTR r = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.get(), main_, addressDialogProc,
                                                  reinterpret_cast<LPARAM>(&answer));
        // Only OK (1) gives an answer; Cancel (0) and a failed dialog (-1) give nothing. OK on an
        // empty edit gives an empty string, not nothing.
        if (r == 1) {
            result = codepage::fromUtf16(std::u16string(answer.begin(), answer.end()), codepage::CodePage::Utf8);
        }
    });
    return result;
}

void Win32Ui::setDeviceLabel(std::u16string_view text) {
    std::wstring w(text.begin(), text.end());
    SetWindowTextW(control(IDC_DEVICE_LABEL), w.c_str());
}

void Win32Ui::enableSearch(bool enabled) {
    EnableWindow(control(IDC_SEARCH), enabled);
}

bool Win32Ui::searchEnabled() {
    return IsWindowEnabled(control(IDC_SEARCH)) != 0;
}

void Win32Ui::enablePush(bool enabled) {
    EnableWindow(control(IDC_PUSH), enabled);
}

bool Win32Ui::pushEnabled() {
    return IsWindowEnabled(control(IDC_PUSH)) != 0;
}

namespace {

std::wstring wide(std::u16string_view text) {
    return std::wstring(text.begin(), text.end());
}

// The length can be larger than what is copied, so the text is cut to what GetWindowTextW reports.
std::u16string windowTextW(HWND h) {
    const int n = GetWindowTextLengthW(h);
    std::wstring w(static_cast<std::size_t>(n) + 1, L'\0');
    const int got = GetWindowTextW(h, w.data(), n + 1);
    w.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return std::u16string(w.begin(), w.end());
}

// Texts are set only when they change: a control given its own text again repaints, and the
// page is shown once a second.
void setTextW(HWND h, std::u16string_view text) {
    if (windowTextW(h) != text) SetWindowTextW(h, wide(text).c_str());
}

// Only the first 255 characters of the current text are read. A longer wanted text never compares
// equal, so it is always set again.
void setTextA(HWND h, const std::string& text) {
    char now[256] = {};
    GetWindowTextA(h, now, sizeof now);
    if (text != now) SetWindowTextA(h, text.c_str());
}

// EnableWindow is called only on a change, so an unchanged page sends no enable messages.
void enable(HWND h, bool enabled) {
    if ((IsWindowEnabled(h) != 0) != enabled) EnableWindow(h, enabled);
}

// A slider under the user's mouse stays where the user has it.
void setSlider(HWND h, int range, int position) {
    if (range >= 0 && SendMessageW(h, TBM_GETRANGEMAX, 0, 0) != range)
        SendMessageW(h, TBM_SETRANGEMAX, TRUE, range);
    if (GetCapture() != h && SendMessageW(h, TBM_GETPOS, 0, 0) != position)
        SendMessageW(h, TBM_SETPOS, TRUE, position);
}

}  // namespace

void Win32Ui::setStatusText(std::u16string_view text) {
    std::u16string t(text);
    // The read, compare and set happen in one window-thread call, so no other text can come
    // between them.
    onWindowThread([&] { setTextW(control(IDC_STATUS), t); });
}

std::u16string Win32Ui::statusText() {
    std::u16string t;
    onWindowThread([&] { t = windowTextW(control(IDC_STATUS)); });
    return t;
}

// Every control is brought to the view in one window-thread call, so the page never shows half of
// one view and half of another.
void Win32Ui::showPlayback(const PlaybackView& view) {
    onWindowThread([&] {
        std::u16string line = view.deviceName;
        if (!view.note.empty()) {
            // The note is GBK, unlike the name. With name "Hall" and a note, the line reads "Hall"
            // plus two spaces plus the note; with no name, the note alone.
            const std::u16string note = codepage::toUtf16(view.note, codepage::CodePage::Gbk);
            line = line.empty() ? note : line + u"  " + note;
        }
        setTextW(control(IDC_PLAYBACK_DEVICE), line);
        setTextA(control(IDC_PLAY_PAUSE), view.playPauseText);
        enable(control(IDC_PLAY_PAUSE), view.playPauseEnabled);
        enable(control(IDC_STOP), view.stopEnabled);
        // A seek position past the range is cut to it: position 95 with range 90 shows 90, and a
        // range of 0 (duration unknown) pins the slider at 0.
        setSlider(control(IDC_SEEK), view.seekRange, std::min(view.seekPosition, view.seekRange));
        enable(control(IDC_SEEK), view.seekEnabled);
        setTextA(control(IDC_POSITION), view.positionText);
        setSlider(control(IDC_VOLUME), -1, view.volume);
        enable(control(IDC_VOLUME), view.volumeEnabled);
        const WPARAM check = view.muted ? BST_CHECKED : BST_UNCHECKED;
        // The check is set only on a change, like the texts and enable states above.
        if (SendMessageW(control(IDC_MUTE), BM_GETCHECK, 0, 0) != static_cast<LRESULT>(check))
            SendMessageW(control(IDC_MUTE), BM_SETCHECK, check, 0);
        enable(control(IDC_MUTE), view.muteEnabled);
        setTextA(control(IDC_TRANSPORT_STATE), view.stateText);
    });
}

void Win32Ui::showQueue(const QueueView& view) {
    onWindowThread([&] {
        setTextW(control(IDC_QUEUE_PLACE), view.place);
        setTextA(control(IDC_PREVIOUS_CHANNEL), view.previousText);
        setTextA(control(IDC_NEXT_CHANNEL), view.nextText);
    });
}

int Win32Ui::seekSliderPosition() {
    return static_cast<int>(SendMessageW(control(IDC_SEEK), TBM_GETPOS, 0, 0));
}

int Win32Ui::volumeSliderPosition() {
    return static_cast<int>(SendMessageW(control(IDC_VOLUME), TBM_GETPOS, 0, 0));
}

bool Win32Ui::muteChecked() {
    return SendMessageW(control(IDC_MUTE), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool Win32Ui::addressVisible() {
    return IsWindowVisible(control(IDC_ADDRESS_EDIT)) != 0;
}

bool Win32Ui::addressEnabled() {
    return IsWindowEnabled(control(IDC_ADDRESS_EDIT)) != 0;
}

// GetWindowTextLengthA may report more than is copied, so the string is cut to what GetWindowTextA
// actually wrote.
std::string Win32Ui::addressText() {
    std::string s;
    onWindowThread([&] {
        HWND edit = control(IDC_ADDRESS_EDIT);
        int n = GetWindowTextLengthA(edit);
        s.assign(static_cast<std::size_t>(n) + 1, '\0');
        int got = GetWindowTextA(edit, s.data(), n + 1);
        s.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    });
    return s;
}

void Win32Ui::setAddressText(std::string_view text) {
    std::string t(text);
    SetWindowTextA(control(IDC_ADDRESS_EDIT), t.c_str());
}

// UpdateWindow repaints the edit at once instead of waiting for the next paint.
void Win32Ui::enableAddress(bool enabled) {
    HWND edit = control(IDC_ADDRESS_EDIT);
    EnableWindow(edit, enabled);
    UpdateWindow(edit);
}

// The clipboard opens with no owner window and is closed on every path once it has been opened. It
// is nothing when it is busy, holds no CF_TEXT, or cannot be locked.
std::optional<std::string> Win32Ui::clipboardText() {
    if (!OpenClipboard(nullptr)) return std::nullopt;
    std::optional<std::string> out;
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const char* text = static_cast<const char*>(GlobalLock(data))) {
            // Another program may have put a block without a terminator there: read no
            // further than the block.
            const std::size_t size = GlobalSize(data);
            out.emplace(text, strnlen(text, size));
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return out;
}

int Win32Ui::channelCount() {
    return static_cast<int>(SendMessageA(control(IDC_ADDRESS_LIST), LVM_GETITEMCOUNT, 0, 0));
}

namespace {

// Reads a cell whole, growing the buffer until the text fits. The control is told one byte
// less than the buffer holds and that byte stays 0: some list views fill the whole buffer
// without a terminator. The length is what the buffer holds, whatever the control answers.
// Cells are read and written as UTF-16 (the W messages), whatever the window's code page:
// a name in any language stays whole.
std::string readCell(HWND list, int row, int column) {
    // Example: a buffer of 256 gives the control 255 characters of room. A 100-character text
    // gives got = 100 and 101 < 255, so it is returned. A 300-character text fills 255, the test
    // fails, and the buffer grows to 1024. Any text of 254 or more also grows the buffer once
    // before it is taken whole.
    std::vector<wchar_t> buf(256);
    for (;;) {
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = buf.data();
        item.cchTextMax = static_cast<int>(buf.size() - 1);
        buf.back() = L'\0';
        SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
        const std::size_t got = wcsnlen(buf.data(), buf.size() - 1);
        // Shorter than the room given: the whole text.
        if (got + 1 < buf.size() - 1 || buf.size() >= (std::size_t{1} << 28)) {
            return codepage::fromUtf16(std::u16string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got)),
                                       codepage::CodePage::Utf8);
        }
        buf.resize(buf.size() * 4);
    }
}

// Runs change with the list's redraw off. Turning redraw back on marks the window visible, so a
// hidden list (the address page showing) is hidden again after.
template <typename Change>
void withoutRedraw(HWND list, Change change) {
    // The visibility is read before redraw is turned off, because turning redraw back on sets
    // WS_VISIBLE.
    const bool wasVisible = IsWindowVisible(list) != 0;
    SendMessageA(list, WM_SETREDRAW, FALSE, 0);
    change();
    SendMessageA(list, WM_SETREDRAW, TRUE, 0);
    if (!wasVisible)
        SetWindowLongPtrA(list, GWL_STYLE, GetWindowLongPtrA(list, GWL_STYLE) & ~WS_VISIBLE);
    else
        InvalidateRect(list, nullptr, TRUE);
}

// The rows from `from` up to, not including, `to`.
std::vector<Channel> readRows(HWND list, int from, int to) {
    // to at or below from gives an empty list. Each row takes its name from column 0 and its URL
    // from column 1.
    std::vector<Channel> out;
    out.reserve(static_cast<std::size_t>(to > from ? to - from : 0));
    for (int i = from; i < to; ++i) out.push_back({readCell(list, i, 0), readCell(list, i, 1)});
    return out;
}

int rowCount(HWND list) {
    return static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
}

}  // namespace

std::string Win32Ui::channelCell(int row, int column) {
    std::string s;
    onWindowThread([&] { s = readCell(control(IDC_ADDRESS_LIST), row, column); });
    return s;
}

std::vector<Channel> Win32Ui::channels() {
    std::vector<Channel> out;
    onWindowThread([&] {
        HWND list = control(IDC_ADDRESS_LIST);
        // The count and every read share one window-thread call, so rows cannot be added or
        // removed between them.
        out = readRows(list, 0, rowCount(list));
    });
    return out;
}

std::vector<Channel> Win32Ui::channelRange(int from, int to) {
    std::vector<Channel> out;
    onWindowThread([&] {
        HWND list = control(IDC_ADDRESS_LIST);
        // The bounds are clipped to the list inside the same call. A from at or past to gives
        // nothing.
        out = readRows(list, std::max(from, 0), std::min(to, rowCount(list)));
    });
    return out;
}

void Win32Ui::insertChannels(int row, const std::vector<Channel>& rows) {
    onWindowThread([&] {
        HWND list = control(IDC_ADDRESS_LIST);
        auto insert = [&] {
            // at follows the row just inserted: past the end, LVM_INSERTITEMW appends and returns
            // the real index, and the next row goes after it, so the batch keeps its order.
            int at = row;
            for (const auto& c : rows) {
                std::wstring name = wideText(c.name);
                std::wstring url = wideText(c.url);
                LVITEMW item{};
                item.mask = LVIF_TEXT;
                item.iItem = at;
                item.iSubItem = 0;
                item.pszText = name.data();
                LRESULT i = SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
                // A row the control refuses is skipped and at stays put, so the next row takes its
                // place.
                if (i < 0) continue;
                item.iItem = static_cast<int>(i);
                item.iSubItem = 1;
                item.pszText = url.data();
                // The URL goes in as sub-item 1 of the row just made. name and url are locals, so
                // their buffers live until both messages return.
                SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
                at = static_cast<int>(i) + 1;
            }
        };
        // Redraw is turned off for a large batch.
        if (rows.size() > 64)
            withoutRedraw(list, insert);
        else
            insert();
    });
}

void Win32Ui::deleteAllChannels() {
    SendMessageA(control(IDC_ADDRESS_LIST), LVM_DELETEALLITEMS, 0, 0);
}

// Example with 5000 rows: the first slice reads and deletes 2952..4999, leaving 2952; the second
// takes 904..2951, leaving 904; the third takes 0..903, leaving 0. The slices are joined last to
// first, restoring the list's order. An empty list yields one empty slice and stops.
std::vector<Channel> Win32Ui::takeAllChannels() {
    // In slices from the end, each read and deleted in one step on the window thread, so the
    // window answers its user between them: reading a long list in one go stalls it for
    // seconds. Rows put on top meanwhile (imports) sit above the ones still to take and stay.
    constexpr int kSlice = 2048;
    std::vector<std::vector<Channel>> slices;
    int remaining = -1;
    for (bool more = true; more;) {
        onWindowThread([&] {
            HWND list = control(IDC_ADDRESS_LIST);
            const int count = rowCount(list);
            // Rows cleared meanwhile are not waited for.
            if (remaining < 0 || remaining > count) remaining = count;
            // Taking from the end means rows inserted at the top push the untaken rows down
            // without changing which rows the slice reaches.
            const int from = count - std::min(remaining, kSlice);
            slices.push_back(readRows(list, from, count));
            withoutRedraw(list, [&] {
                // Deleting from the last row down keeps the indices of the rows still to delete
                // unchanged.
                for (int i = count; i-- > from;) SendMessageA(list, LVM_DELETEITEM, i, 0);
            });
            remaining -= count - from;
            more = remaining > 0;
        });
    }
    std::vector<Channel> out;
    for (auto s = slices.rbegin(); s != slices.rend(); ++s)
        out.insert(out.end(), std::make_move_iterator(s->begin()),
                   std::make_move_iterator(s->end()));
    return out;
}

// Starting the search at -1 scans from the first row, and the message gives -1 when nothing is
// selected.
int Win32Ui::firstSelectedChannel() {
    return static_cast<int>(SendMessageA(control(IDC_ADDRESS_LIST), LVM_GETNEXTITEM,
                                         static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void Win32Ui::selectChannel(int row) {
    onWindowThread([this, row] {
        HWND list = control(IDC_ADDRESS_LIST);
        LVITEMA item{};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        item.state = 0;
        // Index -1 applies the state to every row, so all selection and focus are cleared before
        // row alone gets them.
        SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
        item.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
        SendMessageA(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
    });
}

int Win32Ui::relayChoice() {
    const LRESULT choice = SendMessageW(control(IDC_RELAY_MODE), CB_GETCURSEL, 0, 0);
    // No choice in the combo box (CB_ERR) counts as 0, auto.
    return choice == CB_ERR ? 0 : static_cast<int>(choice);
}

void Win32Ui::repaintChannels() {
    UpdateWindow(control(IDC_ADDRESS_LIST));
}

void Win32Ui::messageBox(const MessageBoxCall& call) {
    // A null caption lets MessageBoxA use its default caption.
    const char* caption = call.caption ? call.caption->c_str() : nullptr;
    if (call.owner == Owner::None) {
        // A box of its own, on the caller's thread: the window goes on as if it were not there.
        MessageBoxA(nullptr, call.text.c_str(), caption, MB_OK);
        return;
    }
    // A box owned by the window is the window thread's: a worker that tells the user waits
    // here until the box is closed, while the window goes on answering.
    onWindowThread([&] { MessageBoxA(main_, call.text.c_str(), caption, MB_OK); });
}

// pickFolder maps to no flag. fileDialogUnicode handles it before the common dialog is built.
DWORD fileDialogFlags(const FileDialogOptions& options) {
    DWORD flags = 0;
    if (options.explorer) flags |= OFN_EXPLORER;
    if (options.fileMustExist) flags |= OFN_FILEMUSTEXIST;
    if (options.pathMustExist) flags |= OFN_PATHMUSTEXIST;
    if (options.allowMultiSelect) flags |= OFN_ALLOWMULTISELECT;
    if (options.overwritePrompt) flags |= OFN_OVERWRITEPROMPT;
    return flags;
}

FileDialogResult Win32Ui::fileDialog(const FileDialogRequest& request) {
    FileDialogResult r;
    // Two spare characters past nMaxFile stay 0, so even a full buffer ends in a double NUL. The
    // initial file is cut to leave room for its terminator.
    std::vector<char> buffer(request.bufferSize + 2, '\0');
    request.initialFile.copy(buffer.data(),
                             std::min(request.initialFile.size(), request.bufferSize - 1));
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = main_;
    ofn.lpstrFilter = request.filter.empty() ? nullptr : request.filter.c_str();
    ofn.nFilterIndex = static_cast<DWORD>(request.filterIndex);
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(request.bufferSize);
    ofn.Flags = fileDialogFlags(request.options);
    ofn.lpstrDefExt = request.defaultExtension.empty() ? nullptr : request.defaultExtension.c_str();
    BOOL ok = request.save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
    if (!ok) return r;
    r.ok = true;
    // The whole buffer, NULs and unused tail included, is returned with nFileOffset. For a
    // multiple selection that means the directory, then each name.
    r.buffer.assign(buffer.data(), request.bufferSize);
    r.fileOffset = ofn.nFileOffset;
    return r;
}

}  // namespace ui

namespace ui {
namespace {

// The overload for UTF-8 text. The wide above it takes UTF-16, and the argument's type chooses
// between them.
std::wstring wide(std::string_view utf8) {
    const std::u16string w = codepage::toUtf16(utf8, codepage::CodePage::Utf8);
    return std::wstring(w.begin(), w.end());
}

}  // namespace

namespace {

// The folder dialog (Vista's item dialog with FOS_PICKFOLDERS). Nothing when it cannot be
// made (no COM, an old system); a cancel gives a result that is not ok.
std::optional<FileDialogResult> pickFolder(HWND owner) {
    // RPC_E_CHANGED_MODE (COM already set up in another model) is a failure: nothing is
    // uninitialised then, but creating the dialog is still tried.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // S_FALSE: already initialised on this thread, which still wants its own uninitialise.
    const bool uninitialise = SUCCEEDED(com);
    std::optional<FileDialogResult> result;
    IFileOpenDialog* dialog = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog)))) {
        FILEOPENDIALOGOPTIONS options = 0;
        dialog->GetOptions(&options);
        // The options the dialog already has are kept; folders only, file-system paths only, and
        // the path must exist.
        dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
        // Set before Show, so a cancel returns a result that is not ok instead of nothing, and the
        // caller does not fall back to the file dialog.
        result = FileDialogResult{};
        IShellItem* item = nullptr;
        if (SUCCEEDED(dialog->Show(owner)) && SUCCEEDED(dialog->GetResult(&item))) {
            wchar_t* path = nullptr;
            if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
                const std::u16string text(reinterpret_cast<const char16_t*>(path));
                // A folder without a file-system path (an empty text) counts as not ok. The path
                // comes back as UTF-8 with folder set.
                result->ok = !text.empty();
                result->folder = true;
                result->buffer = codepage::fromUtf16(text, codepage::CodePage::Utf8);
                CoTaskMemFree(path);
            }
            item->Release();
        }
        dialog->Release();
    }
    if (uninitialise) CoUninitialize();
    return result;
}

}  // namespace

FileDialogResult Win32Ui::fileDialogUnicode(const FileDialogRequest& request) {
    // Only when the item dialog cannot be created does a pickFolder request fall through to the
    // open dialog, whose result leaves folder false.
    if (request.options.pickFolder) {
        if (std::optional<FileDialogResult> folder = pickFolder(main_)) return *folder;
    }
    FileDialogResult r;
    // Two spare wide characters past nMaxFile keep a double NUL after even a full buffer, which
    // the scan below relies on.
    std::vector<wchar_t> buffer(request.bufferSize + 2, L'\0');
    const std::wstring initial = wide(request.initialFile);
    initial.copy(buffer.data(), std::min(initial.size(), request.bufferSize - 1));
    // The filter's descriptions are ANSI texts like every other in the window.
    const std::u16string filter16 = codepage::toUtf16(request.filter, codepage::CodePage::Ansi);
    const std::wstring filter(filter16.begin(), filter16.end());
    const std::wstring extension = wide(request.defaultExtension);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = main_;
    ofn.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = static_cast<DWORD>(request.filterIndex);
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(request.bufferSize);
    ofn.Flags = fileDialogFlags(request.options);
    ofn.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    const BOOL ok = request.save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    if (!ok) return r;
    // Up to the double NUL that ends a multiple selection (a single path ends at its NUL).
    std::size_t used = 0;
    // Example: a multiple selection holding a directory, NUL, a.mp4, NUL, b.mp4, NUL, NUL stops at
    // the NUL after b.mp4, keeping the inner NULs. A single path stops at its own NUL. The scan
    // never runs past bufferSize-1.
    while (used + 1 < request.bufferSize && !(buffer[used] == L'\0' && buffer[used + 1] == L'\0'))
        ++used;
    const std::u16string text(reinterpret_cast<const char16_t*>(buffer.data()), used);
    r.ok = true;
    r.buffer = codepage::fromUtf16(text, codepage::CodePage::Utf8);
    // nFileOffset counts UTF-16 units of the dialog's buffer, not bytes of the UTF-8 text.
    r.fileOffset = ofn.nFileOffset;
    return r;
}

void Win32Ui::setLocalSelection(const LocalSelection& selection) {
    onWindowThread([&] {
        if (!selection.paths.empty())
            SetWindowTextW(control(IDC_ADDRESS_EDIT), wide(selection.paths.front()).c_str());
        // Only a queue shows a count, such as "1/7" for seven paths; one file or none clears it.
        const std::string count =
            selection.paths.size() > 1 ? "1/" + std::to_string(selection.paths.size()) : "";
        SetWindowTextA(control(IDC_QUEUE_COUNT), count.c_str());
        SetWindowTextW(control(IDC_SUBTITLE_NAME), wide(selection.subtitleShown).c_str());
    });
    // Taken only once the page shows it: whoever reads the new selection finds the page
    // already saying so.
    std::lock_guard<std::mutex> lock(selectionMutex_);
    selection_ = selection;
}

// The copy is made under the lock, so a reader never sees a selection that setLocalSelection has
// only half written.
LocalSelection Win32Ui::localSelection() {
    std::lock_guard<std::mutex> lock(selectionMutex_);
    return selection_;
}

}  // namespace ui
