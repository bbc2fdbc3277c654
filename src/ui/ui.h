#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/channel.h"
#include "common/device_record.h"
#include "ui/playback_view.h"

namespace ui {

// Who owns a message box: the main window, or nobody (boxes shown by network workers).
enum class Owner { MainWindow, None };

// A message box as the user sees it. A missing caption means the platform's default caption.
struct MessageBoxCall {
    std::string text;
    std::optional<std::string> caption;
    Owner owner = Owner::MainWindow;
};

// What the dialog demands of the chosen path and how it looks; all off by default.
struct FileDialogOptions {
    bool explorer = false;       // the explorer-style dialog (and its NUL-separated multi-select)
    bool fileMustExist = false;  // the open dialog accepts only a file that exists
    bool pathMustExist = false;  // ... and only in a directory that exists
    bool allowMultiSelect = false;  // several files in one answer
    bool overwritePrompt = false;   // the save dialog asks before it overwrites a file
    // A folder, not a file: the platform's folder dialog, whose answer is the folder's path.
    // Where there is no such dialog the file dialog answers instead, with a file (see
    // FileDialogResult::folder).
    bool pickFolder = false;
    bool operator==(const FileDialogOptions&) const = default;
};

// The open and save dialogs. `filter` holds the description/pattern pairs, each text ended
// by a NUL, the list ended by one more NUL, as the platform takes it.
struct FileDialogRequest {
    bool save = false;
    std::string filter;
    int filterIndex = 1;
    FileDialogOptions options;
    std::size_t bufferSize = 260;
    std::string initialFile;  // initial text of the file buffer
    std::string defaultExtension;
};

struct FileDialogResult {
    bool ok = false;     // false: cancelled or failed
    std::string buffer;  // the whole file buffer as the dialog left it (bufferSize bytes)
    std::uint16_t fileOffset = 0;  // where the (first) file name starts in the buffer
    bool folder = false;           // the buffer is a folder's path (a pickFolder request)
};

// The local files chosen on the address page, by full UTF-8 paths whatever the code page:
// one file, or a queue played in this order.
struct LocalSelection {
    std::vector<std::string> paths;
    // Which subtitle goes with a video: the one found beside it, none, or a chosen file.
    enum class Subtitle { Beside, None, Chosen };
    Subtitle subtitle = Subtitle::Beside;
    std::string subtitlePath;  // Chosen: its full UTF-8 path
    // What the label beside the subtitle button says (UTF-8); empty: nothing.
    std::string subtitleShown;
    bool operator==(const LocalSelection&) const = default;
};

// The control operations the logic relies on. Every operation but takeAllChannels is atomic
// and may be called from any thread; the Win32 implementation carries it out on the window thread.
class Ui {
  public:
    virtual ~Ui() = default;

    // Device list: one line per device, its record attached. Line texts are UTF-8.
    virtual int deviceCount() = 0;
    virtual int deviceSelection() = 0;  // -1 when none
    // The record of a line; empty when the line has none or does not exist.
    virtual RecordRef deviceRecord(int line) = 0;
    // In one step: unless a line's address part (ui::deviceLineAddress) is text's (case
    // ignored), append a line with text and attach record (the list takes its own reference).
    // Returns the new line's index, or -1 when the device was already listed.
    virtual int addDeviceIfAbsent(std::string_view text, DeviceRecord* record) = 0;
    // Gives the line that record is attached to the text, in place: the line keeps its index,
    // its record and its selection. False when no line holds record.
    virtual bool renameDevice(const DeviceRecord* record, std::string_view text) = 0;
    // Empties the list and drops the list's references to the records.
    virtual void resetDevices() = 0;
    virtual std::vector<RecordRef> deviceRecords() = 0;
    // Takes the line that record is attached to out of the list (the list's reference goes
    // with it); false when no line holds record.
    virtual bool removeDevice(const DeviceRecord* record) {
        (void)record;
        return false;
    }
    // Selects a line as the user would (-1: none), telling the window as a click would.
    virtual void setDeviceSelection(int line) { (void)line; }
    // Asks the user for a device's address (IP, IP:PORT or a description URL), modally;
    // nothing when cancelled. UTF-8.
    virtual std::optional<std::string> askDeviceAddress() { return std::nullopt; }

    // The label above the device list shows the selected device's name.
    virtual void setDeviceLabel(std::u16string_view text) = 0;

    virtual void enableSearch(bool enabled) = 0;
    virtual bool searchEnabled() = 0;
    virtual void enablePush(bool enabled) = 0;
    virtual bool pushEnabled() = 0;
    // The choice beside Push whether live channels go out as one MPEG-TS stream:
    // 0 auto, 1 always, 2 never.
    virtual int relayChoice() = 0;

    // The status line under the pages: what is happening now.
    virtual void setStatusText(std::u16string_view text) = 0;
    virtual std::u16string statusText() = 0;

    // The playback page, shown whole. A slider the user is dragging keeps where the user has
    // it.
    virtual void showPlayback(const PlaybackView& view) = 0;
    // The queue's part of the playback page, shown whole.
    virtual void showQueue(const QueueView& view) { (void)view; }
    // Runs work on the window's thread later, without waiting for it: for a worker that holds
    // a lock the window's thread may itself be waiting for. Here: at once, in the caller.
    virtual void later(std::function<void()> work) { work(); }
    // Where the user left the sliders and the mute box.
    virtual int seekSliderPosition() = 0;
    virtual int volumeSliderPosition() = 0;
    virtual bool muteChecked() = 0;

    // Address edit: visible while the address page shows; disabled in local-file mode.
    virtual bool addressVisible() = 0;
    virtual bool addressEnabled() = 0;
    virtual std::string addressText() = 0;
    virtual void setAddressText(std::string_view text) = 0;
    virtual void enableAddress(bool enabled) = 0;
    // The clipboard's text in the ANSI code page; nothing when it holds no text or cannot be
    // opened.
    virtual std::optional<std::string> clipboardText() = 0;

    // Address list: rows of name (column 0) and URL (column 1), UTF-8 texts, read whole.
    virtual int channelCount() = 0;
    virtual std::string channelCell(int row, int column) = 0;
    virtual std::vector<Channel> channels() = 0;
    // The rows from `from` up to, not including, `to` (cut to the rows there), read in one
    // step: a worker that reads a long list slice by slice lets the window answer between.
    virtual std::vector<Channel> channelRange(int from, int to) {
        std::vector<Channel> out;
        const int end = std::min(to, channelCount());
        for (int i = std::max(from, 0); i < end; ++i) out.push_back({channelCell(i, 0), channelCell(i, 1)});
        return out;
    }
    // Inserts rows starting at index row (past the end appends), in order.
    virtual void insertChannels(int row, const std::vector<Channel>& rows) = 0;
    void insertChannel(int row, const Channel& c) { insertChannels(row, {c}); }
    virtual void deleteAllChannels() = 0;
    // The rows, read whole, and the list emptied of them. A window may answer its user while
    // it does this; rows put on top meanwhile stay in the list.
    virtual std::vector<Channel> takeAllChannels() = 0;
    virtual int firstSelectedChannel() = 0;  // lowest selected row or -1
    // Selects row alone (no other row stays selected) and scrolls it into view.
    virtual void selectChannel(int row) = 0;
    virtual void repaintChannels() = 0;

    // Modal dialogs; they return when the user has closed them.
    virtual void messageBox(const MessageBoxCall& call) = 0;
    virtual FileDialogResult fileDialog(const FileDialogRequest& request) = 0;
    // The open dialog with names in any script: the buffer is the dialog's UTF-16 buffer in
    // UTF-8, converted whole (its NULs kept), up to its double NUL.
    virtual FileDialogResult fileDialogUnicode(const FileDialogRequest& request) = 0;

    // The local selection: held by the window, which shows the first path in the address
    // edit, the queue's length beside it ("1/7", nothing for one file) and subtitleShown.
    // An empty selection shows nothing and leaves the edit as it is.
    virtual void setLocalSelection(const LocalSelection& selection) = 0;
    virtual LocalSelection localSelection() = 0;
};

}  // namespace ui
