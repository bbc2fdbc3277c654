// CTest label: threads
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <vector>

#include "channels/channel_test_support.h"
#include "commands/channel_list.h"
#include "common/texts.h"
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

// A disk that fills up during an export: the user is told, and the file that was there keeps
// its contents. (A file size limit stands in for the full disk.)
TEST(ExportPlaylist, AWriteThatFailsIsToldAndLeavesTheOldFile) {
    TempDir dir;
    dir.write("list.txt", "old contents");
    ui::MemoryUi ui;
    std::vector<ui::Channel> rows;
    for (int i = 0; i < 400; ++i) rows.push_back({"Channel", "http://example.net/live/index.m3u8"});
    ui.insertChannels(0, rows);
    ui.queueDialogResult(ui::singleFileResult(dir.file("list.txt")));

    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const rlimit small{4096, before.rlim_max};
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    exportPlaylist(ui);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].text, texts::kCannotWriteFile);
    EXPECT_EQ(dir.read("list.txt"), "old contents");
    EXPECT_FALSE(dir.exists("list.txt.korv-new"));
}

// A file chosen under "All Files" that is no playlist by its name gives no rows and is not
// read: here it could not be (a folder), and the import goes on past it.
TEST(ImportPlaylists, AFileThatIsNoPlaylistIsNotRead) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("movie.mp4"));
    dir.write("a.txt", "A,http://a\r\n");
    ui::MemoryUi ui;
    ui.queueDialogResult(ui::multiFileResult(dir.path(), {"movie.mp4", "a.txt"}));
    importPlaylists(ui);
    EXPECT_TRUE(ui.messages().empty());
    EXPECT_EQ(ui.channels(), (std::vector<ui::Channel>{{"A", "http://a"}}));
}
