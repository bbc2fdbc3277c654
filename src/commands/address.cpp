#include "commands/address.h"

#include "commands/local_media.h"
#include "platform/files.h"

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
    ui.setLocalSelection({});
    ui.setAddressText("");
    ui.enableAddress(true);
}

ui::FileDialogRequest localVideoDialog() {
    static constexpr char filter[] =
        "Video Files (*.mkv;*.mp4;*.m4v;*.mov;*.webm)\0*.mkv;*.mp4;*.m4v;*.mov;*.webm\0"
        "Music (*.mp3;*.flac;*.m4a;*.aac;*.wav;*.ogg)\0*.mp3;*.flac;*.m4a;*.aac;*.wav;*.ogg\0"
        "Pictures (*.jpg;*.jpeg;*.png;*.gif;*.bmp)\0*.jpg;*.jpeg;*.png;*.gif;*.bmp\0"
        "All Files (*.*)\0*.*\0";
    ui::FileDialogRequest r;
    r.filter.assign(filter, sizeof filter);  // keeps the final NUL: the list ends in two
    r.filterIndex = 1;
    r.options = {.explorer = true,
                 .fileMustExist = true,
                 .pathMustExist = true,
                 .allowMultiSelect = true};
    // Room for a season of episodes with long names.
    r.bufferSize = 65536;
    return r;
}

void chooseLocalVideo(ui::Ui& ui) {
    const ui::FileDialogResult chosen = ui.fileDialogUnicode(localVideoDialog());
    if (!chosen.ok) return;
    const std::vector<std::string> paths =
        splitDialogSelection(chosen.buffer, files::pathSeparator());
    if (paths.empty()) return;
    // A file of a type we do not know is still the user's choice: it is served as it is.
    std::vector<std::string> media = mediaOfPaths(paths, files::pathSeparator());
    ui.setLocalSelection(selectionOf(media.empty() ? paths : std::move(media)));
    ui.enableAddress(false);
}
