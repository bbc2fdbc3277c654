#pragma once

#include "ui/ui.h"

// Commands of the main window that need nothing but the controls.

// 105, LBN_SELCHANGE: show the selected device's name in the label.
void deviceSelected(ui::Ui& ui);
// 110: empty the address edit and enable it (back from local-file mode).
void clearAddress(ui::Ui& ui);
// 111: delete every row of the address list.
void clearChannelList(ui::Ui& ui);
// 115: choose a local video; its full path goes into the address edit, which is disabled.
void chooseLocalVideo(ui::Ui& ui);

// The open dialog of chooseLocalVideo.
ui::FileDialogRequest localVideoDialog();
