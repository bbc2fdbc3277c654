/*
 * Lets gtest drive the program's real main window on the test thread: pumpUntil stands in for the
 * program's message loop, and the waits here go through it so the window keeps answering.
 * testWindow creates the window once, with a settings folder of the run's own, TestUi installed as
 * the app's Ui and a CBT hook recording each window created, then snapshots the start state.
 * TestUi hands out queued answers for dialogs and records message boxes unless realDialogs is set;
 * MessageBoxCloser and RoundTripProbe run on their own threads, closing boxes and timing WM_NULL
 * round trips. The remaining helpers send commands, read list and window text and save
 * screenshots.
 */
#include "app/gui_support.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "commands/search.h"
#include "common/worker_group.h"
#include "common/ids.h"

namespace gui {

// Each round drains the queue, then asks done(), then checks the clock, so done() is asked at
// least once even with ms 0 and sees the effect of every message already queued; between rounds it
// sleeps up to 10 ms or until input arrives.
bool pumpUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // As the program's own message loop does.
            if (handleWindowKey(msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        // With no handles this only waits for input on this thread or for the 10 ms to pass.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

bool runOffWindowThread(const std::function<void()>& work, int ms) {
    // The flag is shared and work is copied into the thread because on timeout the thread is
    // detached and may outlive this call.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread t([work, finished] {
        work();
        *finished = true;
    });
    const bool ok = pumpUntil([&] { return finished->load(); }, ms);
    // Joined only when finished; otherwise detached so the test can go on instead of blocking the
    // window's thread.
    if (ok)
        t.join();
    else
        t.detach();
    return ok;
}

MessageBoxCloser::MessageBoxCloser() {
    // Manual-reset, so once set it stays signalled; it is created before the thread, which waits
    // on it at once.
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, threadMain, this, 0, nullptr);
}

MessageBoxCloser::~MessageBoxCloser() {
    SetEvent(stop_);
    // The loop checks the event every 20 ms, so 5 s is ample for it to end.
    WaitForSingleObject(thread_, 5000);
    CloseHandle(thread_);
    CloseHandle(stop_);
}

DWORD WINAPI MessageBoxCloser::threadMain(void* self) {
    static_cast<MessageBoxCloser*>(self)->loop();
    return 0;
}

namespace {
struct Found {
    std::vector<HWND> boxes;
};
BOOL CALLBACK collectBox(HWND h, LPARAM p) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    char cls[32] = {};
    GetClassNameA(h, cls, sizeof cls);
    // 0xFFFF is the id of a message box's text; a file dialog has a file-name box instead.
    const bool fileDialog = GetDlgItem(h, 0x47c) || GetDlgItem(h, 0x480);
    // All must hold: a box of another process, a hidden dialog or a file dialog is left alone;
    // returning TRUE keeps the enumeration going.
    if (pid == GetCurrentProcessId() && std::string(cls) == "#32770" && IsWindowVisible(h) &&
        GetDlgItem(h, 0xFFFF) != nullptr && !fileDialog)
        reinterpret_cast<Found*>(p)->boxes.push_back(h);
    return TRUE;
}
}  // namespace

// Every 20 ms until stop_ is set, looks at all top-level windows; closed keeps boxes already
// answered, since a box stays listed until it handles the posted OK and would otherwise be
// recorded again.
void MessageBoxCloser::loop() {
    std::vector<HWND> closed;
    while (WaitForSingleObject(stop_, 20) == WAIT_TIMEOUT) {
        Found f;
        EnumWindows(collectBox, reinterpret_cast<LPARAM>(&f));
        for (HWND h : f.boxes) {
            if (std::find(closed.begin(), closed.end(), h) != closed.end()) continue;
            // Caption, text and owner are read before OK is posted, while the box still exists.
            SeenBox b{windowText(h), windowText(GetDlgItem(h, 0xFFFF)), GetWindow(h, GW_OWNER)};
            {
                std::lock_guard<std::mutex> lock(mutex_);
                seen_.push_back(b);
            }
            closed.push_back(h);
            // Posted, not sent, so this thread never blocks on the thread that shows the box.
            PostMessageA(h, WM_COMMAND, IDOK, 0);
        }
    }
}

// Returns a copy taken under the lock, so the caller can read it while the loop keeps appending.
std::vector<SeenBox> MessageBoxCloser::seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

bool MessageBoxCloser::waitFor(std::size_t n, int ms) {
    // Pumps while waiting, so work on this thread that raises a box can go on.
    return pumpUntil([&] { return seen().size() >= n; }, ms);
}

void TestUi::messageBox(const ui::MessageBoxCall& call) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(call);
    }
    // Every call is recorded; the real box is shown only with realDialogs, after the lock is
    // released so other threads can still record meanwhile.
    if (realDialogs) Win32Ui::messageBox(call);
}

// Scripted answers are handed out in the order queued, each once; an empty queue gives a default
// result. The real dialog runs outside the lock.
ui::FileDialogResult TestUi::fileDialog(const ui::FileDialogRequest& request) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        if (!realDialogs) {
            if (results_.empty()) return {};
            ui::FileDialogResult r = results_.front();
            results_.erase(results_.begin());
            return r;
        }
    }
    return Win32Ui::fileDialog(request);
}

// Shares the request list and answer queue with fileDialog.
ui::FileDialogResult TestUi::fileDialogUnicode(const ui::FileDialogRequest& request) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        if (!realDialogs) {
            if (results_.empty()) return {};
            ui::FileDialogResult r = results_.front();
            results_.erase(results_.begin());
            return r;
        }
    }
    return Win32Ui::fileDialogUnicode(request);
}

// Queued answers are used front first, each once; an empty queue gives nullopt. The real dialog is
// asked outside the lock so queueDeviceAddress and the other accessors are not held up while it is
// open.
std::optional<std::string> TestUi::askDeviceAddress() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!realDialogs) {
            if (addresses_.empty()) return std::nullopt;
            std::optional<std::string> a = addresses_.front();
            addresses_.erase(addresses_.begin());
            return a;
        }
    }
    return Win32Ui::askDeviceAddress();
}

void TestUi::queueDeviceAddress(std::optional<std::string> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    addresses_.push_back(std::move(answer));
}

std::vector<ui::MessageBoxCall> TestUi::messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

void TestUi::clearMessages() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
}

std::vector<ui::FileDialogRequest> TestUi::dialogRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void TestUi::queueDialogResult(ui::FileDialogResult r) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(std::move(r));
}

TestUi& testUi() {
    // Created on first use and never destroyed, so it stays valid for the rest of the process.
    static TestUi* ui = new TestUi();
    return *ui;
}

namespace {
// Filled by the hook only while testWindow creates the window.
std::vector<Created> created;

// Sees each window this thread creates before it exists, with the values its creator passed. A
// class given as an atom is written "#" plus its number, e.g. atom 32770 becomes "#32770"; for a
// child, hMenu carries its id. CallNextHookEx lets other hooks see the creation too.
LRESULT CALLBACK recordCreation(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        const CREATESTRUCTA* cs = reinterpret_cast<CBT_CREATEWNDA*>(lParam)->lpcs;
        Created c{};
        if (IS_INTRESOURCE(cs->lpszClass)) {
            char atom[16];
            std::snprintf(atom, sizeof atom, "#%u",
                          static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(cs->lpszClass)));
            c.className = atom;
        } else {
            c.className = cs->lpszClass;
        }
        c.hasText = cs->lpszName != nullptr;
        if (cs->lpszName) c.text = cs->lpszName;
        c.style = static_cast<DWORD>(cs->style);
        c.exStyle = cs->dwExStyle;
        c.x = cs->x;
        c.y = cs->y;
        c.width = cs->cx;
        c.height = cs->cy;
        c.parent = cs->hwndParent;
        c.id = static_cast<int>(reinterpret_cast<INT_PTR>(cs->hMenu));
        created.push_back(c);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

StartState start;

void captureStartState(HWND w) {
    ui::Win32Ui& u = testUi();
    start.addressText = u.addressText();
    start.addressEnabled = u.addressEnabled();
    for (const ui::Channel& c : u.channels()) start.rows.emplace_back(c.name, c.url);
    // Ids without a control are skipped; each one found goes into exactly one of visibleIds and
    // hiddenIds.
    for (int id = 1; id <= 199; ++id) {
        HWND h = u.control(id);
        if (h == nullptr) continue;
        (IsWindowVisible(h) ? start.visibleIds : start.hiddenIds).push_back(id);
        if (!IsWindowEnabled(h)) start.disabledIds.push_back(id);
        start.texts[id] = windowText(h);
    }
    start.tab = static_cast<int>(SendMessageA(GetDlgItem(w, 108), TCM_GETCURSEL, 0, 0));
}
}  // namespace

const StartState& startState() {
    // Both calls first make sure the window, and so these records, exist.
    testWindow();
    return start;
}

const std::vector<Created>& createdWindows() {
    testWindow();
    return created;
}

HWND testWindow() {
    // The lambda runs once, on the first call's thread; later calls return the same handle.
    static HWND window = [] {
        // A settings folder of this run's own: nothing a person's runs kept comes back here,
        // and nothing these tests change is kept for the next run.
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        // Process id plus tick count keeps two runs apart.
        const std::wstring settings = std::wstring(temp) + L"korv-gui-settings-" +
                                      std::to_wstring(GetCurrentProcessId()) + L"-" +
                                      std::to_wstring(GetTickCount());
        // Set, and the Ui installed, before the window starts, so the window uses this folder and
        // this Ui from its first message.
        SetEnvironmentVariableW(L"KORVANSTELLE_SETTINGS_DIR", settings.c_str());
        setAppUi(&testUi());
        // Hooks this thread only, and only for the creation: windows made later are not recorded.
        HHOOK hook = SetWindowsHookExA(WH_CBT, recordCreation, nullptr, GetCurrentThreadId());
        HWND h = startMainWindow(GetModuleHandleA(nullptr), SW_SHOWNORMAL);
        UnhookWindowsHookEx(hook);
        captureStartState(h);
        // Lets the messages queued by creation be handled before tests look at the window.
        pumpUntil([] { return false; }, 200);
        return h;
    }();
    return window;
}

bool listAndSelectLoopbackRenderer(std::uint16_t port, const std::string& controlPath) {
    testUi().resetDevices();
    RecordRef tv = RecordRef::adopt(DeviceRecord::create());
    tv->setKind(DEVICE_KIND_AVTRANSPORT);
    const std::string hostPort = "127.0.0.1:" + std::to_string(port);
    tv->setHostPort(hostPort);
    tv->setIpAddress("127.0.0.1");
    tv->setPort(port);
    tv->setControlPath(controlPath);
    // A nonzero result counts as not listed.
    if (testUi().addDeviceIfAbsent(hostPort, tv.get()) != 0) return false;
    // LB_SETCURSEL does not notify the parent, so only the selection changes.
    SendMessageA(GetDlgItem(testWindow(), IDC_DEVICE_LIST), LB_SETCURSEL, 0, 0);
    return true;
}

std::vector<std::wstring> deviceLinesW() {
    HWND list = testUi().control(IDC_DEVICE_LIST);
    std::vector<std::wstring> lines;
    const int n = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, i, 0);
        // One extra unit for the terminator LB_GETTEXT writes; the string is then cut to the
        // length it returned, and an error gives an empty line.
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        const LRESULT got = SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        lines.push_back(text);
    }
    return lines;
}

namespace {
bool searchButtonEnabled() {
    return IsWindowEnabled(GetDlgItem(testWindow(), IDC_SEARCH)) != FALSE;
}
}  // namespace

SearchRun searchAndWait(const DiscoveryOptions& options, int workersMs,
                        const std::function<void()>& afterStart) {
    using Clock = std::chrono::steady_clock;
    SearchRun run;
    WorkerGroup group;
    const auto start = Clock::now();
    startSearch(testUi(), group, options);
    if (afterStart) afterStart();
    // Search must disable its button at once; backMs stays -1 when the button is not enabled again
    // within searchWindowMs + 3000.
    EXPECT_FALSE(searchButtonEnabled()) << "Search did not disable its button";
    if (pumpUntil(searchButtonEnabled, options.searchWindowMs + 3000))
        run.backMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                         .count();
    // Joined off this thread while it pumps, since workers may call the Ui.
    run.workersEnded = runOffWindowThread([&] { group.joinAll(); }, workersMs);
    if (!run.workersEnded) {
        // Not to be destroyed under running workers: wait on, still pumping.
        runOffWindowThread([&] { group.joinAll(); }, 120000);
    }
    return run;
}

void command(int id, int code) {
    HWND w = testWindow();
    // The control's handle as lParam, as a real click sends; SendMessageA returns after the window
    // has handled it.
    SendMessageA(w, WM_COMMAND, MAKEWPARAM(id, code),
                 reinterpret_cast<LPARAM>(testUi().control(id)));
}

RoundTripProbe::RoundTripProbe(HWND window) : window_(window) {
    // Probing starts as soon as the probe is built.
    thread_ = std::thread([this] { loop(); });
}

RoundTripProbe::~RoundTripProbe() {
    stop();
}

void RoundTripProbe::stop() {
    stop_ = true;
    // 70 s covers the probe's 60 s timeout on its last message. A second call finds ended_ already
    // set and the thread no longer joinable, so it returns at once.
    pumpUntil([this] { return ended_.load(); }, 70000);
    if (thread_.joinable()) thread_.join();
}

void RoundTripProbe::loop() {
    using Clock = std::chrono::steady_clock;
    while (!stop_) {
        const auto start = Clock::now();
        DWORD_PTR result = 0;
        // Longer than any push waits, so that a held window shows as a long trip.
        const LRESULT ok =
            SendMessageTimeoutA(window_, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result);
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // A trip that timed out also counts, with its full wait, toward longest_.
        if (ok == 0) ++unanswered_;
        ++trips_;
        long long seen = longest_.load();
        // compare_exchange_weak reloads seen when it fails; the loop ends once ms is no longer
        // larger, e.g. seen 40 and ms 75 stores 75.
        while (ms > seen && !longest_.compare_exchange_weak(seen, ms)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ended_ = true;
}

void selectTab(int tab) {
    HWND tabs = GetDlgItem(testWindow(), IDC_TABS);
    // TCM_SETCURSEL sends no TCN_SELCHANGE, so the notification a click produces is sent by hand
    // below.
    SendMessageA(tabs, TCM_SETCURSEL, tab, 0);
    NMHDR n{};
    n.hwndFrom = tabs;
    n.idFrom = IDC_TABS;
    n.code = TCN_SELCHANGE;
    SendMessageA(testWindow(), WM_NOTIFY, IDC_TABS, reinterpret_cast<LPARAM>(&n));
}

bool pushAndWait(int ms) {
    command(IDC_PUSH);
    // Push is enabled again when the push has ended.
    return pumpUntil([] { return testUi().pushEnabled(); }, ms);
}

bool isPollAction(const std::string& action) {
    // rfind from position 0 only matches at the start: "GetVolume" is a poll, "Play" is not.
    return action.rfind("Get", 0) == 0;
}

std::u16string windowTextW(HWND h) {
    const int n = GetWindowTextLengthW(h);
    std::wstring s(static_cast<std::size_t>(n) + 1, L'\0');
    const int got = GetWindowTextW(h, s.data(), n + 1);
    s.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    // wchar_t is 16 bits on Windows, so copying unit by unit keeps the UTF-16 text.
    return std::u16string(s.begin(), s.end());
}

bool saveWindowShot(HWND window, const std::string& name) {
    const char* folder = std::getenv("KORV_WINDOW_SHOTS");
    // Without a folder nothing is saved and the call counts as a success, so tests do not fail for
    // it.
    if (!folder || !*folder) return true;
    // Whatever is still to be painted first.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    pumpUntil([] { return false; }, 200);
    RECT r;
    GetWindowRect(window, &r);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // Copies from the screen at the window's place, so anything on top of it is captured too.
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    // GetDIBits needs the bitmap not selected into a device context.
    SelectObject(memory, old);
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;  // bottom-up, as BMP files are
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    // BMP rows are padded to 4 bytes: width 101 gives 303 bytes, stored as 304.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~static_cast<std::size_t>(3);
    std::string pixels(stride * static_cast<std::size_t>(height), '\0');
    const int lines = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                                reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // Fewer lines than the height means the pixels are incomplete, so nothing is written.
    if (lines != height) return false;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4d42;  // "BM"
    // Pixels follow the two headers, 14 + 40 = 54 bytes.
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels.size());
    const std::string path = std::string(folder) + "\\" + name;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool written = std::fwrite(&file, sizeof file, 1, out) == 1 &&
                         std::fwrite(&info, sizeof info, 1, out) == 1 &&
                         std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
    return std::fclose(out) == 0 && written;
}

std::string windowText(HWND h) {
    int n = GetWindowTextLengthA(h);
    // One extra char for the terminator; cut to what GetWindowTextA returned, empty on failure.
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    int got = GetWindowTextA(h, s.data(), n + 1);
    s.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return s;
}

}  // namespace gui
