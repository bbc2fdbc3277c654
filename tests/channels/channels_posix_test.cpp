#include <gtest/gtest.h>

#include <filesystem>

#include "channels/channel_test_support.h"
#include "channels/channels.h"
#include "ui/memory_ui.h"

// A path that opens but cannot be read (a folder, here) stops the import with its message.
TEST(ImportPlaylists, UnreadableFileStopsTheImport) {
    TempDir dir;
    dir.write("a.txt", "A,http://a\r\n");
    std::filesystem::create_directory(dir.file("b.txt"));
    dir.write("c.txt", "C,http://c\r\n");
    ui::MemoryUi ui;
    ui.queueDialogResult(ui::multiFileResult(dir.path(), {"a.txt", "b.txt", "c.txt"}));
    importPlaylists(ui);
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].text, "Cannot read file");
    EXPECT_EQ(ui.channels().size(), 1u);
}
