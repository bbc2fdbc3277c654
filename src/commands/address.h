#pragma once

#include "ui/ui.h"

// The buttons of the address page, and the device list's selection.

// A new selection in the device list: show the selected device's name in the label.
void deviceSelected(ui::Ui& ui);
// Paste: the clipboard's text replaces the address edit's; the edit keeps its mode.
void pasteAddress(ui::Ui& ui);
// Clear on the address page: empty the address edit and enable it (back from local-file mode).
void clearAddress(ui::Ui& ui);
// Local file: choose local media, one file or several (a queue); the first one's full path
// shows in the address edit, which is disabled.
void chooseLocalVideo(ui::Ui& ui);

// The open dialog of chooseLocalVideo.
ui::FileDialogRequest localVideoDialog();
