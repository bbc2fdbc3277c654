#pragma once

#include <windows.h>

#include "ui/win32_ui.h"

inline constexpr char kMainWindowClass[] = "Korvanstelle 1.1";
inline constexpr int kMainWindowWidth = 470;
inline constexpr int kMainWindowHeight = 384;

// One control of the main window, as window creation builds it.
struct ControlLayout {
    int id;
    const char* className;
    const char* text;  // nullptr: no text
    DWORD style;
    int x, y, width, height;
    bool childOfTabs;  // parent: the tab control; otherwise the main window
};

inline constexpr int kControlCount = 30;
extern const ControlLayout kControls[kControlCount];

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The control operations of the running window. Tests may install their own (for instance one
// whose dialogs are scripted) before the window is created.
ui::Win32Ui& appUi();
void setAppUi(ui::Win32Ui* ui);

// Page Up and Page Down change channels wherever the focus is in the window: the message
// loop hands every message here first, and a message handled here is not dispatched.
bool handleWindowKey(const MSG& msg);

// Window creation without the message loop: registers the class, creates and shows the
// window; returns it, or null when it could not be made.
HWND startMainWindow(HINSTANCE instance, int showCommand);
