#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "ui/ui.h"

namespace ui {

// The controls kept in memory, for tests and the Linux build. Thread-safe: one lock around
// every operation, like the window thread serialising control messages. Dialogs answer from
// a script that tests fill; message boxes are recorded.
class MemoryUi : public Ui {
  public:
    MemoryUi();
    ~MemoryUi() override;

    int deviceCount() override;
    int deviceSelection() override;
    RecordRef deviceRecord(int line) override;
    int addDeviceIfAbsent(std::string_view text, DeviceRecord* record) override;
    bool renameDevice(const DeviceRecord* record, std::string_view text) override;
    void resetDevices() override;
    std::vector<RecordRef> deviceRecords() override;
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
    void insertChannels(int row, const std::vector<Channel>& rows) override;
    void deleteAllChannels() override;
    std::vector<Channel> takeAllChannels() override;
    int firstSelectedChannel() override;
    void selectChannel(int row) override;
    void repaintChannels() override;
    void messageBox(const MessageBoxCall& call) override;
    FileDialogResult fileDialog(const FileDialogRequest& request) override;
    FileDialogResult fileDialogUnicode(const FileDialogRequest& request) override;
    void setLocalSelection(const LocalSelection& selection) override;
    LocalSelection localSelection() override;

    // Test controls.
    std::vector<std::string> deviceLines();
    void selectDevice(int line);
    bool removeDevice(const DeviceRecord* record) override;
    void setDeviceSelection(int line) override { selectDevice(line); }
    // The answers askDeviceAddress gives, in order; nothing once they are used up.
    void queueDeviceAddress(std::optional<std::string> answer);
    std::optional<std::string> askDeviceAddress() override;
    int deviceAddressQuestions();
    // Appends a line with no record attached yet (a line a worker added a moment ago).
    void addBareDeviceLine(std::string_view text);
    std::u16string deviceLabel();
    void showAddressPage(bool shown);
    void setClipboardText(std::optional<std::string> text);
    void selectChannels(const std::vector<int>& rows);
    void chooseRelay(int choice);
    int repaintCount();
    std::vector<MessageBoxCall> messages();
    std::vector<FileDialogRequest> dialogRequests();
    // The next dialogs answer these results in order; with none left, a dialog is cancelled.
    void queueDialogResult(FileDialogResult result);
    // Called (outside the lock) whenever a message box is shown, before it returns.
    void onMessageBox(std::function<void(const MessageBoxCall&)> hook);
    // The playback page as last shown, and how many times it was shown.
    PlaybackView playbackView();
    int playbackShows();
    // The user moves a slider or ticks the mute box (the command still has to be run).
    void moveSeekSlider(int seconds);
    void moveVolumeSlider(int volume);
    void tickMute(bool checked);
    // The queue's part of the playback page as last shown.
    QueueView queueView();
    // Every text the status line has shown, oldest first.
    std::vector<std::u16string> statusHistory();

  private:
    std::vector<std::optional<std::string>> addressAnswers_;
    int addressQuestions_ = 0;
    // A field read or written whole under the lock.
    template <typename T>
    T get(const T& field) {
        std::lock_guard<std::mutex> lock(mutex_);
        return field;
    }
    template <typename T, typename V>
    void set(T& field, V&& value) {
        std::lock_guard<std::mutex> lock(mutex_);
        field = std::forward<V>(value);
    }

    struct Line {
        std::string text;
        DeviceRecord* record = nullptr;
    };
    struct Row {
        Channel channel;
        bool selected = false;
    };
    std::mutex mutex_;
    std::vector<Line> lines_;
    int selection_ = -1;
    std::u16string label_;
    bool searchEnabled_ = true;
    bool pushEnabled_ = true;
    int relayChoice_ = 0;
    std::vector<std::u16string> statusHistory_;
    PlaybackView playback_;
    QueueView queue_;
    int playbackShows_ = 0;
    int seekSlider_ = 0;
    int volumeSlider_ = 0;
    bool muteChecked_ = false;
    bool addressVisible_ = true;
    bool addressEnabled_ = true;
    std::string addressText_;
    std::optional<std::string> clipboard_;
    std::vector<Row> rows_;
    int repaints_ = 0;
    std::vector<MessageBoxCall> messages_;
    std::vector<FileDialogRequest> dialogRequests_;
    std::deque<FileDialogResult> dialogResults_;
    LocalSelection localSelection_;
    std::function<void(const MessageBoxCall&)> messageHook_;
};

// A file dialog's answer with `path` chosen alone, laid out as the platform lays it out.
FileDialogResult singleFileResult(std::string_view path, std::size_t bufferSize = 260);
// Several files chosen in one directory: directory, NUL, each name and NUL, one more NUL.
FileDialogResult multiFileResult(std::string_view directory, const std::vector<std::string>& names,
                                 std::size_t bufferSize = 260);

}  // namespace ui
