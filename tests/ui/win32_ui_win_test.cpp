#include "ui/win32_ui.h"

#include <gtest/gtest.h>

namespace {

// The three dialogs the program opens must reach the common dialogs with exactly these flags.
TEST(Win32UiFileDialog, OptionsBecomeTheCommonDialogFlags) {
    struct Case {
        ui::FileDialogOptions options;
        DWORD flags;
    } cases[] = {
        {{}, 0},
        // The local video file.
        {{.explorer = true, .fileMustExist = true, .pathMustExist = true}, 0x81800},
        // Playlist import.
        {{.explorer = true, .fileMustExist = true, .pathMustExist = true, .allowMultiSelect = true},
         0x81A00},
        // Playlist export.
        {{.explorer = true, .pathMustExist = true, .overwritePrompt = true}, 0x80802},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::fileDialogFlags(c.options), c.flags) << std::hex << c.flags;
    }
}

}  // namespace
