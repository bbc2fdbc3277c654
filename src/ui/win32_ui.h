#pragma once

#include <windows.h>

#include <functional>
#include <mutex>

#include "ui/ui.h"

namespace ui {

// The common dialogs' OFN_* flags for the options.
DWORD fileDialogFlags(const FileDialogOptions& options);

// The control operations over the real controls of the main window. Whoever calls, each
// operation runs on the window thread: from another thread it is sent to the main window as
// kRunMessage and the caller waits, as a control message would make it wait.
class Win32Ui : public Ui {
  public:
    static constexpr UINT kRunMessage = WM_APP + 1;
    // Work posted by later(): the message carries it, the window runs and frees it.
    static constexpr UINT kLaterMessage = WM_APP + 2;

    // The window procedure calls this at the start of window creation.
    void attach(HWND mainWindow);
    HWND control(int id) const;  // by id, under the main window or the tab control

    // The window procedure hands kRunMessage here.
    static LRESULT handleRunMessage(WPARAM wParam);
    static LRESULT handleLaterMessage(WPARAM wParam);

    int deviceCount() override;
    int deviceSelection() override;
    RecordRef deviceRecord(int line) override;
    int addDeviceIfAbsent(std::string_view text, DeviceRecord* record) override;
    bool renameDevice(const DeviceRecord* record, std::string_view text) override;
    void resetDevices() override;
    std::vector<RecordRef> deviceRecords() override;
    bool removeDevice(const DeviceRecord* record) override;
    void setDeviceSelection(int line) override;
    // A small modal dialog over the main window: a prompt, an edit, OK and Cancel.
    std::optional<std::string> askDeviceAddress() override;
    void setDeviceLabel(std::u16string_view text) override;
    void enableSearch(bool enabled) override;
    bool searchEnabled() override;
    void enablePush(bool enabled) override;
    bool pushEnabled() override;
    int relayChoice() override;
    void setStatusText(std::u16string_view text) override;
    std::u16string statusText() override;
    void showPlayback(const PlaybackView& view) override;
    void showQueue(const QueueView& view) override;
    void later(std::function<void()> work) override;
    int seekSliderPosition() override;
    int volumeSliderPosition() override;
    bool muteChecked() override;
    bool addressVisible() override;
    bool addressEnabled() override;
    std::string addressText() override;
    void setAddressText(std::string_view text) override;
    void enableAddress(bool enabled) override;
    std::optional<std::string> clipboardText() override;
    int channelCount() override;
    std::string channelCell(int row, int column) override;
    std::vector<Channel> channels() override;
    std::vector<Channel> channelRange(int from, int to) override;
    void insertChannels(int row, const std::vector<Channel>& rows) override;
    void deleteAllChannels() override;
    std::vector<Channel> takeAllChannels() override;
    int firstSelectedChannel() override;
    void selectChannel(int row) override;
    void repaintChannels() override;
    // The real modal dialogs. Tests that must not block on a dialog override these.
    void messageBox(const MessageBoxCall& call) override;
    FileDialogResult fileDialog(const FileDialogRequest& request) override;
    FileDialogResult fileDialogUnicode(const FileDialogRequest& request) override;
    void setLocalSelection(const LocalSelection& selection) override;
    LocalSelection localSelection() override;

  protected:
    // Runs f on the window thread and waits for it.
    void onWindowThread(const std::function<void()>& f);

  private:
    HWND main_ = nullptr;
    std::mutex selectionMutex_;
    LocalSelection selection_;
};

}  // namespace ui
