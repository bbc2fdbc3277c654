/*
 * Checks the local-media helpers and commands: splitting a file dialog's NUL-separated answer into
 * full paths, ordering names the way people number them, turning files and folders into the media
 * files they hold, and the commands that set the window's local selection and subtitle. Each
 * command runs against a ui::MemoryUi with its dialog answer queued beforehand, and the checks
 * read back the selection the command left there.
 */
#include "commands/local_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/client_tools.h"
#include "ui/memory_ui.h"

namespace {

TEST(LocalMedia, TheDialogsAnswerGivesFullPaths) {
    using V = std::vector<std::string>;
    const struct {
        std::string buffer;
        V want;
    } cases[] = {
        // One file: its full path, then the NULs of the rest of the buffer.
        {std::string("C:\\v\\a b.mp4\0\0\0\0", 16), V{"C:\\v\\a b.mp4"}},
        // Several: the folder, then each name.
        {std::string("C:\\v\0a.mp4\0\xe5\xbd\xb1.mkv\0\0", 20), V{"C:\\v\\a.mp4", "C:\\v\\\xe5\xbd\xb1.mkv"}},
        // A drive's root ends in its separator already.
        {std::string("D:\\\0x.mp3\0y.mp3\0\0", 18), V{"D:\\x.mp3", "D:\\y.mp3"}},
        {std::string("\0\0", 2), V{}},
        {"", V{}},
    };
    // A single entry is already a full path; otherwise the first entry is the folder and each
    // further name is joined to it with the separator, with no separator doubled after a root. An
    // empty answer, or one of NULs only, gives no paths.
    for (const auto& c : cases) EXPECT_EQ(splitDialogSelection(c.buffer, '\\'), c.want);
}

TEST(LocalMedia, NamesSortAsPeopleNumberThem) {
    std::vector<std::string> names = {"Ep 10.mkv", "ep 2.mkv", "Ep 1.mkv", "Ep 02b.mkv",
                                      "Ep 9.mkv",  "a.mkv",    "Ep 1.mkv.part"};
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return naturalLess(a, b); });
    // Case is ignored (ep 2 sits between Ep 1 and Ep 10), digit runs compare by value (9 before
    // 10), equal numbers are told apart by what follows, and a name sorts before a longer one that
    // it begins.
    EXPECT_EQ(names, (std::vector<std::string>{"a.mkv", "Ep 1.mkv", "Ep 1.mkv.part", "ep 2.mkv",
                                               "Ep 02b.mkv", "Ep 9.mkv", "Ep 10.mkv"}));
    // Equal names are not less than each other, as std::sort needs of a strict weak ordering.
    EXPECT_FALSE(naturalLess("x", "x"));
}

TEST(LocalMedia, FilesAndFoldersBecomeTheMediaTheyHold) {
    clients::ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    for (const char* name : {"s 10.mp4", "s 9.mp4", "cover.jpg", "song.flac", "notes.txt", "s 9.srt"})
        ASSERT_TRUE(clients::writeFileUtf8(dir.local(name), "x"));
    // If dir.local("x") is "/tmp/s/x", sep is '/' and folder is "/tmp/s".
    const char sep = dir.local("x")[dir.local("x").size() - 2];
    const std::string folder = dir.local("x").substr(0, dir.local("x").size() - 2);
    // notes.txt gives nothing; the folder gives its media in natural order, leaving out .txt and
    // .srt. song.flac, given again after the folder, appears a second time, so repeats are kept.
    EXPECT_EQ(mediaOfPaths({dir.local("notes.txt"), folder, dir.local("song.flac")}, sep),
              (std::vector<std::string>{dir.local("cover.jpg"), dir.local("s 9.mp4"),
                                        dir.local("s 10.mp4"), dir.local("song.flac"),
                                        dir.local("song.flac")}));
    EXPECT_TRUE(mediaOfPaths({dir.local("notes.txt"), dir.local("gone")}, sep).empty());

    // The subtitle beside the first video shows by its name.
    ui::MemoryUi ui;
    // The .srt with the same stem as the video is found, and shown with the same prefix as in the
    // subtitle test below; the address edit is disabled while local media is selected.
    EXPECT_TRUE(selectLocalMedia(ui, {dir.local("s 9.mp4")}));
    EXPECT_EQ(ui.localSelection().subtitleShown, "\xe5\xad\x97\xe5\xb9\x95\xef\xbc\x9as 9.srt");
    EXPECT_FALSE(ui.addressEnabled());
    // A choice with no media returns false and leaves the earlier selection as it was.
    EXPECT_FALSE(selectLocalMedia(ui, {dir.local("notes.txt")}));
    EXPECT_EQ(ui.localSelection().paths, std::vector<std::string>{dir.local("s 9.mp4")});

    // 文件夹: the folder dialog's folder, its media in order.
    const std::vector<std::string> media = {dir.local("cover.jpg"), dir.local("s 9.mp4"),
                                            dir.local("s 10.mp4"), dir.local("song.flac")};
    ui::FileDialogResult picked;
    picked.ok = true;
    picked.folder = true;
    picked.buffer = dir.local("");
    picked.buffer.pop_back();  // as the dialog gives it, without the last separator
    ui.queueDialogResult(picked);
    ui.setLocalSelection({});
    chooseLocalFolder(ui);
    // Asks for the folder picker, and then expects the media of the folder it answered.
    EXPECT_TRUE(ui.dialogRequests().back().options.pickFolder);
    EXPECT_EQ(ui.localSelection().paths, media);
    // Where only the file dialog answers, any file picked stands for its whole folder.
    ui.queueDialogResult(ui::singleFileResult(dir.local("notes.txt")));
    ui.setLocalSelection({});
    chooseLocalFolder(ui);
    EXPECT_EQ(ui.localSelection().paths, media);
}

TEST(LocalMedia, TheSubtitleButtonPicksAFileOrNone) {
    ui::MemoryUi ui;
    chooseSubtitle(ui);  // nothing chosen to play: no dialog
    EXPECT_TRUE(ui.dialogRequests().empty());

    // The selection goes in before the command, because with no selection the command opens no
    // dialog, as the call above shows.
    ui.setLocalSelection(selectionOf({"C:\\v\\film.mkv", "C:\\v\\b.mkv"}));
    ui.queueDialogResult(ui::singleFileResult("C:\\subs\\\xe5\xbd\xb1.ass"));
    chooseSubtitle(ui);
    ui::LocalSelection s = ui.localSelection();
    EXPECT_EQ(s.subtitle, ui::LocalSelection::Subtitle::Chosen);
    EXPECT_EQ(s.subtitlePath, "C:\\subs\\\xe5\xbd\xb1.ass");
    EXPECT_EQ(s.subtitleShown, "\xe5\xad\x97\xe5\xb9\x95\xef\xbc\x9a\xe5\xbd\xb1.ass");  // 字幕：影.ass
    EXPECT_EQ(s.paths.size(), 2u) << "the queue stays";
    // The dialog filter begins with the subtitle pair.
    EXPECT_EQ(ui.dialogRequests().back().filter.substr(0, 35), "Subtitles (*.srt;*.ass;*.ssa;*.vtt)");

    chooseSubtitle(ui);  // cancelled: no subtitle
    s = ui.localSelection();
    EXPECT_EQ(s.subtitle, ui::LocalSelection::Subtitle::None);
    EXPECT_EQ(s.subtitleShown, "\xe5\xad\x97\xe5\xb9\x95\xef\xbc\x9a\xe6\x97\xa0");  // 字幕：无

    // Music shows no subtitle unless one was chosen.
    EXPECT_EQ(selectionOf({"C:\\m\\song.mp3"}).subtitleShown, "");
}

// A path typed in the address that differs from the chosen files makes the shown selection empty.
TEST(LocalMedia, APathPutOverTheChosenFileIsTheOneThatCounts) {
    ui::MemoryUi ui;
    ui.setLocalSelection({{"C:\\v\\\xe5\xbd\xb1.mp4", "C:\\v\\b.mp4"}});
    EXPECT_EQ(shownLocalSelection(ui).paths.size(), 2u);
    ui.setAddressText("C:\\other.mp4");
    EXPECT_TRUE(shownLocalSelection(ui).paths.empty());
}

}  // namespace
