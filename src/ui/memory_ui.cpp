/*
 * Keeps the window's state in memory behind one mutex: device lines that each hold a retained
 * record, channel rows with selection flags, slider and checkbox values, the full status history,
 * and the message boxes and dialog requests made. Scripted answers for file dialogs and
 * device-address questions are queued beforehand and handed out first in, first out. Both free
 * helpers build dialog results in the open-file layout: a zero-filled buffer with fileOffset
 * pointing at the first file name.
 */
#include "ui/memory_ui.h"

#include "platform/codepage.h"

#include <algorithm>

#include "ui/device_line.h"

namespace ui {

// Copies path into a zero-filled buffer of bufferSize bytes. fileOffset points just past the last
// backslash, so "C:\tv\a.m3u8" gives 6, and a path with no backslash gives 0.
FileDialogResult singleFileResult(std::string_view path, std::size_t bufferSize) {
    FileDialogResult r;
    r.ok = true;
    r.buffer.assign(bufferSize, '\0');
    std::copy(path.begin(), path.end(), r.buffer.begin());
    const auto slash = path.find_last_of('\\');
    r.fileOffset = static_cast<std::uint16_t>(slash == std::string_view::npos ? 0 : slash + 1);
    return r;
}

// The directory "C:\tv" with names a and b gives "C:\tv\0a\0b\0\0" with fileOffset 6, the start of
// a. The buffer is padded to bufferSize but never cut shorter than its content.
FileDialogResult multiFileResult(std::string_view directory, const std::vector<std::string>& names,
                                 std::size_t bufferSize) {
    FileDialogResult r;
    r.ok = true;
    std::string b(directory);
    b.push_back('\0');
    r.fileOffset = static_cast<std::uint16_t>(b.size());
    for (const auto& n : names) {
        b += n;
        b.push_back('\0');
    }
    b.push_back('\0');
    b.resize(std::max(bufferSize, b.size()), '\0');
    r.buffer = b;
    return r;
}

MemoryUi::MemoryUi() = default;

// Each line with a record holds the one retain taken when it was added, and gives it back here.
MemoryUi::~MemoryUi() {
    for (auto& l : lines_)
        if (l.record) l.record->release();
}

int MemoryUi::deviceCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(lines_.size());
}

int MemoryUi::deviceSelection() {
    return get(selection_);
}

RecordRef MemoryUi::deviceRecord(int line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (line < 0 || line >= static_cast<int>(lines_.size())) return {};
    return RecordRef(lines_[line].record);
}

// Returns -1 and retains nothing when a line with the same address exists, letter case ignored.
// Otherwise it retains the record, appends the line and returns its index.
int MemoryUi::addDeviceIfAbsent(std::string_view text, DeviceRecord* record) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_)
        if (sameDevice(l.text, text)) return -1;
    if (record) record->retain();
    lines_.push_back({std::string(text), record});
    return static_cast<int>(lines_.size()) - 1;
}

// Matches by record pointer, not by text; a null record never matches, and only the first match is
// renamed.
bool MemoryUi::renameDevice(const DeviceRecord* record, std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& l : lines_) {
        if (record != nullptr && l.record == record) {
            l.text.assign(text);
            return true;
        }
    }
    return false;
}

void MemoryUi::resetDevices() {
    std::vector<Line> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The lines are swapped out under the lock and released after it is let go, so release
        // runs without mutex_ held.
        old.swap(lines_);
        selection_ = -1;
    }
    for (auto& l : old)
        if (l.record) l.record->release();
}

std::vector<RecordRef> MemoryUi::deviceRecords() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RecordRef> out;
    // Lines added without a record give an empty RecordRef here.
    for (auto& l : lines_) out.emplace_back(l.record);
    return out;
}

void MemoryUi::setDeviceLabel(std::u16string_view text) {
    set(label_, text);
}

void MemoryUi::enableSearch(bool enabled) {
    set(searchEnabled_, enabled);
}

bool MemoryUi::searchEnabled() {
    return get(searchEnabled_);
}

void MemoryUi::enablePush(bool enabled) {
    set(pushEnabled_, enabled);
}

bool MemoryUi::pushEnabled() {
    return get(pushEnabled_);
}

void MemoryUi::setStatusText(std::u16string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each text is appended: statusText returns the last one and statusHistory returns them all.
    statusHistory_.emplace_back(text);
}

std::u16string MemoryUi::statusText() {
    std::lock_guard<std::mutex> lock(mutex_);
    return statusHistory_.empty() ? std::u16string() : statusHistory_.back();
}

std::vector<std::u16string> MemoryUi::statusHistory() {
    return get(statusHistory_);
}

void MemoryUi::showPlayback(const PlaybackView& view) {
    std::lock_guard<std::mutex> lock(mutex_);
    playback_ = view;
    // Every call counts as one show and overwrites the seek slider, volume slider and mute box.
    ++playbackShows_;
    // The sliders follow the device as the window's do while the user leaves them alone.
    seekSlider_ = view.seekPosition;
    volumeSlider_ = view.volume;
    muteChecked_ = view.muted;
}

void MemoryUi::showQueue(const QueueView& view) {
    set(queue_, view);
}

QueueView MemoryUi::queueView() {
    return get(queue_);
}

PlaybackView MemoryUi::playbackView() {
    return get(playback_);
}

int MemoryUi::playbackShows() {
    return get(playbackShows_);
}

int MemoryUi::seekSliderPosition() {
    return get(seekSlider_);
}

int MemoryUi::volumeSliderPosition() {
    return get(volumeSlider_);
}

bool MemoryUi::muteChecked() {
    return get(muteChecked_);
}

void MemoryUi::moveSeekSlider(int seconds) {
    set(seekSlider_, seconds);
}

void MemoryUi::moveVolumeSlider(int volume) {
    set(volumeSlider_, volume);
}

void MemoryUi::tickMute(bool checked) {
    set(muteChecked_, checked);
}

bool MemoryUi::addressVisible() {
    return get(addressVisible_);
}

bool MemoryUi::addressEnabled() {
    return get(addressEnabled_);
}

std::string MemoryUi::addressText() {
    return get(addressText_);
}

void MemoryUi::setAddressText(std::string_view text) {
    set(addressText_, text);
}

void MemoryUi::enableAddress(bool enabled) {
    set(addressEnabled_, enabled);
}

std::optional<std::string> MemoryUi::clipboardText() {
    return get(clipboard_);
}

int MemoryUi::channelCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(rows_.size());
}

std::string MemoryUi::channelCell(int row, int column) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
    // Column 0 is the name and column 1 the URL; any other column, or a row out of range, gives
    // empty text.
    return column == 0 ? rows_[row].channel.name : column == 1 ? rows_[row].channel.url : "";
}

std::vector<Channel> MemoryUi::channels() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Channel> out;
    out.reserve(rows_.size());
    for (const auto& r : rows_) out.push_back(r.channel);
    return out;
}

void MemoryUi::insertChannels(int row, const std::vector<Channel>& rows) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The row is clamped: a negative row inserts at the front, and one past the end appends, so
    // row 99 with 3 rows inserts at 3. New rows start unselected.
    std::size_t at = row < 0 ? 0 : std::min<std::size_t>(row, rows_.size());
    std::vector<Row> add;
    add.reserve(rows.size());
    for (const auto& c : rows) add.push_back({c, false});
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), add.begin(), add.end());
}

void MemoryUi::deleteAllChannels() {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_.clear();
}

std::vector<Channel> MemoryUi::takeAllChannels() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Channel> out;
    out.reserve(rows_.size());
    // The channels are moved out, and the emptied rows are then cleared.
    for (auto& r : rows_) out.push_back(std::move(r.channel));
    rows_.clear();
    return out;
}

int MemoryUi::firstSelectedChannel() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].selected) return static_cast<int>(i);
    return -1;
}

void MemoryUi::selectChannel(int row) {
    selectChannels({row});
}

int MemoryUi::relayChoice() {
    return get(relayChoice_);
}

void MemoryUi::chooseRelay(int choice) {
    set(relayChoice_, choice);
}

void MemoryUi::repaintChannels() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++repaints_;
}

void MemoryUi::messageBox(const MessageBoxCall& call) {
    std::function<void(const MessageBoxCall&)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(call);
        // The hook is copied under the lock and called after it is let go, so a hook that calls
        // back into this object does not block on the non-recursive mutex_.
        hook = messageHook_;
    }
    if (hook) hook(call);
}

FileDialogResult MemoryUi::fileDialog(const FileDialogRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every request is recorded. Queued results are returned front first, and an empty queue gives
    // a default-built result.
    dialogRequests_.push_back(request);
    if (dialogResults_.empty()) return {};
    FileDialogResult r = std::move(dialogResults_.front());
    dialogResults_.pop_front();
    return r;
}

FileDialogResult MemoryUi::fileDialogUnicode(const FileDialogRequest& request) {
    // Shares one queue and one request record with fileDialog.
    return fileDialog(request);
}

void MemoryUi::setLocalSelection(const LocalSelection& selection) {
    std::lock_guard<std::mutex> lock(mutex_);
    localSelection_ = selection;
    // As the real edit reads back through the ANSI calls.
    if (!selection.paths.empty()) {
        // The address text becomes the first path converted from UTF-8 to the ANSI code page. An
        // empty path list leaves it unchanged.
        addressText_ = codepage::fromUtf16(
            codepage::toUtf16(selection.paths.front(), codepage::CodePage::Utf8),
            codepage::CodePage::Ansi);
    }
}

LocalSelection MemoryUi::localSelection() {
    std::lock_guard<std::mutex> lock(mutex_);
    return localSelection_;
}

std::vector<std::string> MemoryUi::deviceLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& l : lines_) out.push_back(l.text);
    return out;
}

void MemoryUi::selectDevice(int line) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A line out of range clears the selection to -1.
    selection_ = (line >= 0 && line < static_cast<int>(lines_.size())) ? line : -1;
}

bool MemoryUi::removeDevice(const DeviceRecord* record) {
    DeviceRecord* gone = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            // Only the first line holding this record is removed, and a null record removes
            // nothing.
            if (record == nullptr || lines_[i].record != record) continue;
            gone = lines_[i].record;
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
            const int at = static_cast<int>(i);
            if (selection_ == at) selection_ = -1;
            else if (selection_ > at) --selection_;
            break;
        }
    }
    // The record is released after the lock is let go.
    if (gone) gone->release();
    return gone != nullptr;
}

void MemoryUi::queueDeviceAddress(std::optional<std::string> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    addressAnswers_.push_back(std::move(answer));
}

std::optional<std::string> MemoryUi::askDeviceAddress() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every question is counted, even one that gets no answer; an empty queue answers nullopt.
    ++addressQuestions_;
    if (addressAnswers_.empty()) return std::nullopt;
    std::optional<std::string> a = std::move(addressAnswers_.front());
    addressAnswers_.erase(addressAnswers_.begin());
    return a;
}

int MemoryUi::deviceAddressQuestions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return addressQuestions_;
}

void MemoryUi::addBareDeviceLine(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A bare line has no record, is not checked for duplicates and retains nothing.
    lines_.push_back({std::string(text), nullptr});
}

std::u16string MemoryUi::deviceLabel() {
    return get(label_);
}

void MemoryUi::setClipboardText(std::optional<std::string> text) {
    set(clipboard_, std::move(text));
}

void MemoryUi::showAddressPage(bool shown) {
    set(addressVisible_, shown);
}

void MemoryUi::selectChannels(const std::vector<int>& rows) {
    std::lock_guard<std::mutex> lock(mutex_);
    // All rows are unselected first, then each listed index in range is selected; indices out of
    // range are ignored, so selectChannel leaves exactly one row or none selected.
    for (auto& r : rows_) r.selected = false;
    for (int i : rows)
        if (i >= 0 && i < static_cast<int>(rows_.size())) rows_[i].selected = true;
}

int MemoryUi::repaintCount() {
    return get(repaints_);
}

std::vector<MessageBoxCall> MemoryUi::messages() {
    return get(messages_);
}

std::vector<FileDialogRequest> MemoryUi::dialogRequests() {
    return get(dialogRequests_);
}

void MemoryUi::queueDialogResult(FileDialogResult result) {
    std::lock_guard<std::mutex> lock(mutex_);
    dialogResults_.push_back(std::move(result));
}

void MemoryUi::onMessageBox(std::function<void(const MessageBoxCall&)> hook) {
    set(messageHook_, std::move(hook));
}

}  // namespace ui
