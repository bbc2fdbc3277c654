#pragma once

#include "ui/ui.h"

// Which command a control of the main window runs; the commands themselves are in commands/.
// Runs on the window thread. False when the id is no control with a command.
bool runCommand(ui::Ui& ui, int id, int notification);

// A slider of the playback page let go by the user (seek or volume, by control id).
void sliderReleased(ui::Ui& ui, int id);

// Page Up (step -1) or Page Down (1): the previous or next channel.
void zapPressed(ui::Ui& ui, int step);

// The last steps of window creation: this machine's LAN address and the media server.
void onMainWindowCreated(ui::Ui& ui);
