#pragma once

#include "ui/ui.h"

// The commands whose work lives outside the window procedure. Each runs on the window thread.
void searchCommand(ui::Ui& ui);  // 104
void pushCommand(ui::Ui& ui);    // 109
void dedupCommand(ui::Ui& ui);   // 112
void exportCommand(ui::Ui& ui);  // 113
void importCommand(ui::Ui& ui);  // 114

// The last steps of window creation: this machine's LAN address and the media server.
void onMainWindowCreated(ui::Ui& ui);
