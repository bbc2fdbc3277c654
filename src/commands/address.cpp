#include "commands/address.h"

void deviceSelected(ui::Ui& ui) {
    const int line = ui.deviceSelection();
    if (line < 0) return;
    RecordRef record = ui.deviceRecord(line);
    if (!record) return;
    ui.setDeviceLabel(record->friendlyName());
}

void pasteAddress(ui::Ui& ui) {
    if (const auto text = ui.clipboardText()) ui.setAddressText(*text);
}

void clearAddress(ui::Ui& ui) {
    ui.setAddressText("");
    ui.enableAddress(true);
}

ui::FileDialogRequest localVideoDialog() {
    static constexpr char filter[] =
        "Video Files (*.mkv;*.mp4;*.m4v;*.mov;*.webm)\0*.mkv;*.mp4;*.m4v;*.mov;*.webm\0"
        "All Files (*.*)\0*.*\0";
    ui::FileDialogRequest r;
    r.filter.assign(filter, sizeof filter);  // keeps the final NUL: the list ends in two
    r.filterIndex = 1;
    r.options = {.explorer = true, .fileMustExist = true, .pathMustExist = true};
    r.bufferSize = 260;
    return r;
}

void chooseLocalVideo(ui::Ui& ui) {
    ui::FileDialogResult chosen = ui.fileDialog(localVideoDialog());
    if (!chosen.ok) return;
    ui.setAddressText(chosen.buffer.c_str());
    ui.enableAddress(false);
}
