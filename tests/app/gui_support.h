#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <optional>
#include <vector>

#include "discovery/options.h"
#include "ui/win32_ui.h"

namespace gui {

// Pumps this thread's messages until done() holds or ms milliseconds have passed.
// Returns done()'s last answer.
bool pumpUntil(const std::function<bool()>& done, int ms);

// Runs work on a new thread while this (the window's) thread keeps pumping messages, so the
// work may call the Ui from another thread. Waits at most ms; returns whether it finished.
bool runOffWindowThread(const std::function<void()>& work, int ms);

// A message box seen on screen.
struct SeenBox {
    std::string caption;
    std::string text;
    HWND owner;
};

// Watches for message boxes (dialog class #32770 with a static text) owned by this process,
// records their caption and text, and closes each with OK. Stops when destroyed.
class MessageBoxCloser {
  public:
    MessageBoxCloser();
    ~MessageBoxCloser();
    std::vector<SeenBox> seen();
    // Waits (pumping messages) until at least n boxes have been seen, at most ms.
    bool waitFor(std::size_t n, int ms);

  private:
    void loop();
    std::mutex mutex_;
    std::vector<SeenBox> seen_;
    HANDLE stop_;
    HANDLE thread_;
    static DWORD WINAPI threadMain(void* self);
};

// The Ui of the test window: the real controls, and message boxes either real or recorded.
class TestUi : public ui::Win32Ui {
  public:
    void messageBox(const ui::MessageBoxCall& call) override;
    ui::FileDialogResult fileDialog(const ui::FileDialogRequest& request) override;
    // The same queue of scripted answers (buffers in UTF-8), or the real W dialog.
    ui::FileDialogResult fileDialogUnicode(const ui::FileDialogRequest& request) override;

    bool realDialogs = false;
    std::vector<ui::MessageBoxCall> messages();
    void clearMessages();
    std::vector<ui::FileDialogRequest> dialogRequests();
    void queueDialogResult(ui::FileDialogResult r);
    // The answers the device-address question gives unless realDialogs (then the real one).
    std::optional<std::string> askDeviceAddress() override;
    void queueDeviceAddress(std::optional<std::string> answer);

  private:
    std::mutex mutex_;
    std::vector<ui::MessageBoxCall> messages_;
    std::vector<ui::FileDialogRequest> requests_;
    std::vector<ui::FileDialogResult> results_;
    std::vector<std::optional<std::string>> addresses_;
};

// Sends the window WM_NULL every 20 ms from its own thread and keeps the longest round trip.
class RoundTripProbe {
  public:
    explicit RoundTripProbe(HWND window);
    ~RoundTripProbe();
    // Called on the window's thread: it keeps pumping until the probe has ended, since the
    // probe may be waiting for this very thread to answer its last message.
    void stop();
    long long longestMs() const { return longest_.load(); }
    int trips() const { return trips_.load(); }
    int unanswered() const { return unanswered_.load(); }

  private:
    void loop();
    HWND window_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<long long> longest_{0};
    std::atomic<int> trips_{0};
    std::atomic<int> unanswered_{0};
    std::thread thread_;
};

// The main window of this test process, created on first use on the calling thread.
HWND testWindow();

// A window as its creator asked for it (before the system adjusts anything), recorded while
// the test window was created.
struct Created {
    std::string className;
    std::string text;
    bool hasText;
    DWORD style;
    DWORD exStyle;
    int x, y, width, height;
    HWND parent;
    int id;
};
const std::vector<Created>& createdWindows();

// The window as it was right after creation, before any test changed it.
struct StartState {
    std::string addressText;
    bool addressEnabled;
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<int> visibleIds;
    std::vector<int> hiddenIds;
    std::map<int, std::string> texts;     // each control's text, by id
    std::vector<int> disabledIds;
    int tab;
};
const StartState& startState();
TestUi& testUi();

// Empties the device list, then lists a renderer at 127.0.0.1:port with this control path as
// its only line and selects it. Returns whether it was listed.
bool listAndSelectLoopbackRenderer(std::uint16_t port, const std::string& controlPath);

// The device list's lines as the user reads them, in the list's order.
std::vector<std::wstring> deviceLinesW();

// Runs a Search with these options while the test pumps the window's messages as its
// message loop would; waits for Search to come back and for every worker to end.
struct SearchRun {
    long long backMs = -1;  // when the Search button was enabled again
    bool workersEnded = false;
};
// afterStart runs on the window's thread right after the search starts (the Search button
// lists the remembered devices there).
SearchRun searchAndWait(const DiscoveryOptions& options, int workersMs,
                        const std::function<void()>& afterStart = {});

// Sends a command to the main window as a click would.
void command(int id, int code = BN_CLICKED);
// Shows page tab as a click on it does: the tab control tells the window of the change.
void selectTab(int tab);
// Presses Push and keeps the window answering until the push has ended (Push is given back),
// at most ms; false when it did not end in time.
bool pushAndWait(int ms = 30000);
// Whether a renderer's request was one of the playback page's questions (its actions all
// begin with Get), not part of a push.
bool isPollAction(const std::string& action);
// Reads a window's ANSI text whole.
std::string windowText(HWND h);
// Reads a window's text whole, in UTF-16.
std::u16string windowTextW(HWND h);

// Saves what the window shows on the screen (frame included) as a 24-bit BMP at path, when
// the environment names a folder in KORV_WINDOW_SHOTS (path is then inside it): a person can
// look at a page the test brought up. Does nothing otherwise; false when it could not save.
bool saveWindowShot(HWND window, const std::string& name);

}  // namespace gui
