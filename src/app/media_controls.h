#pragma once

#include <windows.h>
#include <shellapi.h>

#include "app/main_window.h"

// The address page's controls for local media (folder, subtitle, the queue's length and the
// subtitle's name), created beside the page's own.
inline constexpr int kMediaControlCount = 4;
extern const ControlLayout kMediaControls[kMediaControlCount];

// Creates them under window, in the font given.
void createMediaControls(HWND window, HFONT font);
// Shows or hides them with the address page.
void showMediaControls(HWND window, bool shown);

// Files dropped on the window (a WM_DROPFILES): the address page comes up, and their Unicode
// paths become the local selection (made by a worker). Finishes the drop.
void onFilesDropped(HWND window, HDROP drop);
