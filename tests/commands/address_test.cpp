/*
 * Drives the address and device commands against the in-memory UI: picking a device line, choosing
 * a local video, clearing the address and pasting into it. Each test sets the UI's state, calls
 * one command, then reads the label, edit text, enabled flag and dialog requests back from
 * MemoryUi. A queued dialog result stands for the user's choice; with none queued, the dialog
 * counts as cancelled.
 */
#include "commands/address.h"

#include <gtest/gtest.h>

#include "ui/memory_ui.h"

namespace {

TEST(AddressCommands, DeviceSelectionShowsTheRecordsNameOnlyWhenThereIsOne) {
    ui::MemoryUi ui;
    ui.setDeviceLabel(u"before");
    deviceSelected(ui);  // no selection
    EXPECT_EQ(ui.deviceLabel(), u"before");

    ui.addBareDeviceLine("10.0.0.2:80");  // a line whose record is not attached yet
    ui.selectDevice(0);
    deviceSelected(ui);
    // A line with no record attached leaves the label as it was, just as having no selection does.
    EXPECT_EQ(ui.deviceLabel(), u"before");

    RecordRef early = RecordRef::adopt(DeviceRecord::create());  // described later
    ui.addDeviceIfAbsent("10.0.0.3:80", early.get());
    ui.selectDevice(1);
    deviceSelected(ui);
    // A record with no friendly name yet sets the label to empty, not to the line's address.
    EXPECT_EQ(ui.deviceLabel(), u"");

    // Once described, the whole name, however long: the label shows the ellipsis itself.
    const std::u16string name = u"\u5ba2\u5385 Living Room Television of the Second Floor \U0001F4FA";
    early->setFriendlyName(name);
    // The name is read when deviceSelected runs, so the command must be called again after the
    // record is described.
    deviceSelected(ui);
    EXPECT_EQ(ui.deviceLabel(), name);
}

TEST(AddressCommands, ChoosingALocalVideoAndClearingTheAddress) {
    ui::MemoryUi ui;
    ui.setAddressText("typed");
    chooseLocalVideo(ui);  // cancelled
    EXPECT_EQ(ui.addressText(), "typed");
    EXPECT_TRUE(ui.addressEnabled());

    ui.queueDialogResult(ui::singleFileResult("C:\\v\\movie.webm"));
    chooseLocalVideo(ui);
    EXPECT_EQ(ui.addressText(), "C:\\v\\movie.webm");
    // The edit stays disabled while a local file is chosen; clearAddress enables it again.
    EXPECT_FALSE(ui.addressEnabled());
    const ui::FileDialogRequest r = ui.dialogRequests().at(0);
    // The explicit length keeps the embedded NULs that separate each name from its patterns;
    // without it, the string would end after the first name.
    const std::string filter(
        "Video Files (*.mkv;*.mp4;*.m4v;*.mov;*.webm)\0*.mkv;*.mp4;*.m4v;*.mov;*.webm\0"
        "Music (*.mp3;*.flac;*.m4a;*.aac;*.wav;*.ogg)\0*.mp3;*.flac;*.m4a;*.aac;*.wav;*.ogg\0"
        "Pictures (*.jpg;*.jpeg;*.png;*.gif;*.bmp)\0*.jpg;*.jpeg;*.png;*.gif;*.bmp\0"
        "All Files (*.*)\0*.*\0\0",
        252);
    EXPECT_EQ(r.filter, filter);
    EXPECT_EQ(r.options, (ui::FileDialogOptions{.explorer = true,
                                                .fileMustExist = true,
                                                .pathMustExist = true,
                                                .allowMultiSelect = true}));
    EXPECT_EQ(r.bufferSize, 65536u);
    EXPECT_EQ(ui.localSelection().paths, std::vector<std::string>{"C:\\v\\movie.webm"});

    clearAddress(ui);
    EXPECT_TRUE(ui.localSelection().paths.empty());
    EXPECT_EQ(ui.addressText(), "");
    EXPECT_TRUE(ui.addressEnabled());
}

TEST(AddressCommands, PasteTakesTheClipboardsTextAndKeepsTheMode) {
    for (bool enabled : {true, false}) {
        ui::MemoryUi ui;
        ui.setAddressText("old text");
        ui.enableAddress(enabled);
        pasteAddress(ui);  // no text on the clipboard: the edit keeps its own
        EXPECT_EQ(ui.addressText(), "old text");

        ui.setClipboardText("http://10.0.0.2/live.m3u8?a=1&b=2");
        pasteAddress(ui);
        EXPECT_EQ(ui.addressText(), "http://10.0.0.2/live.m3u8?a=1&b=2");
        // Pasting replaces the text but leaves the enabled state as it was, in both modes.
        EXPECT_EQ(ui.addressEnabled(), enabled);
    }
}

}  // namespace
