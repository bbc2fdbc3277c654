// Import, export and de-duplication in the real window under Wine, with the real common
// dialogs where a user would meet them.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/gui_support.h"
#include "channels/channel_list.h"
#include "commands/channel_list.h"
#include "commands/kept_settings.h"
#include "settings/settings_store.h"
#include "common/builtin_channels.h"
#include "common/ids.h"
#include "common/texts.h"
#include "ui/memory_ui.h"

namespace {

using gui::command;
using gui::testUi;
using gui::testWindow;

// Builds one scratch folder per process under the system temp path, so separate test processes
// never share files. CreateDirectoryA failing because the folder already exists is ignored. The
// result ends in a backslash, so callers append bare file names.
std::string tempDir() {
    char buf[MAX_PATH] = {};
    GetTempPathA(sizeof buf, buf);
    std::string d = std::string(buf) + "korv-gui-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(d.c_str(), nullptr);
    return d + "\\";
}

// Binary mode keeps the "\r\n" line ends byte for byte. The temporary stream closes and flushes at
// the end of the statement, before any later read of the file.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Reads the whole file in binary mode. A missing file gives an empty string, which the export
// checks treat as failure.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<ui::Channel> builtinRows() {
    return builtinChannelRows();
}

// Clears the list and inserts all rows at index 0, so list positions match the vector's order.
void setRows(const std::vector<ui::Channel>& rows) {
    testUi().deleteAllChannels();
    testUi().insertChannels(0, rows);
}

// Answers the next common dialog of this process as a user would: types text into its
// file-name box and presses OK. Also answers a confirmation box (overwrite?) with Yes.
class DialogTyper {
  public:
    // The polling thread starts right away, before the caller issues the command. It can then meet
    // the dialog while that command's modal loop holds the calling thread.
    explicit DialogTyper(std::string text) : text_(std::move(text)) {
        thread_ = std::thread([this] { run(); });
    }
    // Setting stop_ ends the polling loop at its next check, so the join waits at most one pass
    // and one 20 ms sleep. Leaving the scope is what makes the test thread wait for the typer.
    ~DialogTyper() {
        stop_ = true;
        thread_.join();
    }
    // Both flags are written by the polling thread. Read them only after the command that showed
    // the dialog has returned.
    bool typed() const { return typed_; }
    bool confirmed() const { return confirmed_; }

  private:
    // EnumWindows callback. It stops at the first visible top-level window of this process whose
    // class is the standard dialog class, storing its handle through p. Returning FALSE ends the
    // enumeration.
    static BOOL CALLBACK find(HWND h, LPARAM p) {
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        // A longer class name is cut to 15 characters, and the cut name can never equal "#32770"
        // or "Edit".
        char cls[16] = {};
        GetClassNameA(h, cls, sizeof cls);
        if (pid == GetCurrentProcessId() && std::string(cls) == "#32770" && IsWindowVisible(h)) {
            *reinterpret_cast<HWND*>(p) = h;
            return FALSE;
        }
        return TRUE;
    }
    // EnumChildWindows callback. It takes the first child of class Edit and overwrites any handle
    // p already held.
    static BOOL CALLBACK findEdit(HWND h, LPARAM p) {
        char cls[16] = {};
        GetClassNameA(h, cls, sizeof cls);
        if (std::string(cls) != "Edit") return TRUE;
        *reinterpret_cast<HWND*>(p) = h;
        return FALSE;
    }
    // Polls every 20 ms for at most 1000 passes, about 20 seconds, and then gives up even if no
    // dialog appeared. A file dialog is typed into once only, so a file dialog shown again later
    // is left alone. A dialog without the file-name controls is always answered Yes.
    void run() {
        for (int i = 0; i < 1000 && !stop_; ++i) {
            HWND dlg = nullptr;
            EnumWindows(find, reinterpret_cast<LPARAM>(&dlg));
            if (dlg) {
                // A dialog counts as a file dialog when it has either control id.
                const bool fileDialog = GetDlgItem(dlg, 0x47c) || GetDlgItem(dlg, 0x480);
                if (!fileDialog) {
                    // A message box over the dialog: "replace the file?" -> Yes.
                    PostMessageA(dlg, WM_COMMAND, IDYES, 0);
                    confirmed_ = true;
                } else if (!typed_) {
                    // The file-name box: an edit inside the combo box 0x47c, or edit 0x480.
                    HWND edit = GetDlgItem(dlg, 0x480);
                    // If the combo box exists, its inner edit replaces the direct edit found
                    // above. With neither, nothing is typed, and the next pass tries again.
                    if (HWND box = GetDlgItem(dlg, 0x47c))
                        EnumChildWindows(box, findEdit, reinterpret_cast<LPARAM>(&edit));
                    if (edit) {
                        // SendMessage returns only once the text is set. OK is then posted, so the
                        // dialog reads the typed name when it handles the command on its own
                        // thread.
                        SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text_.c_str()));
                        PostMessageA(dlg, WM_COMMAND, IDOK, 0);
                        typed_ = true;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::string text_;
    // These flags are atomic because the polling thread writes typed_ and confirmed_ and reads
    // stop_, while the test thread does the reverse.
    std::atomic<bool> stop_{false}, typed_{false}, confirmed_{false};
    std::thread thread_;
};

TEST(ChannelsWindow, ImportThroughTheRealOpenDialogPutsTheRowsOnTop) {
    testWindow();
    setRows(builtinRows());
    const std::string file = tempDir() + "real-open.m3u8";
    // UTF-8 on disk, as playlists are, and in the list.
    writeFile(file,
              "#EXTM3U\r\n#EXTINF:-1 tvg-id=\"x\",\xe6\xb9\x96\xe5\x8d\x97 "
              "HD\r\nhttp://10.0.0.1/a.m3u8\r\n"
              "#EXTINF:-1,News\r\nhttp://10.0.0.1/b.m3u8\r\n");
    // Switches the UI layer from queued answers to the system dialogs. The flag is reset after the
    // block, so later tests get queued answers again.
    testUi().realDialogs = true;
    {
        DialogTyper typer(file);
        // Blocks inside the open dialog until the typer presses OK.
        command(IDC_IMPORT);
        EXPECT_TRUE(typer.typed());
    }
    testUi().realDialogs = false;
    const auto rows = testUi().channels();
    // Seven built-in rows plus two imported ones gives 9. The imported rows come first, in file
    // order, and the built-ins follow from index 2.
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0].name, "\xe6\xb9\x96\xe5\x8d\x97 HD");  // 湖南 HD
    EXPECT_EQ(rows[0].url, "http://10.0.0.1/a.m3u8");
    EXPECT_EQ(rows[1].name, "News");
    EXPECT_EQ(rows[2].name, "CCTV1");
    const auto requests = testUi().dialogRequests();
    ASSERT_FALSE(requests.empty());
    // The last request records how the open dialog was configured: filter 2, existing files only,
    // and multi-select allowed.
    EXPECT_EQ(requests.back().filterIndex, 2);
    EXPECT_EQ(requests.back().options, (ui::FileDialogOptions{.explorer = true,
                                                              .fileMustExist = true,
                                                              .pathMustExist = true,
                                                              .allowMultiSelect = true}));
}

TEST(ChannelsWindow, SeveralFilesArriveInTheOrderTheDialogNamesThem) {
    testWindow();
    setRows(builtinRows());
    const std::string dir = tempDir();
    writeFile(dir + "one.txt", "One,http://10.0.0.1/1\r\n");
    writeFile(dir + "two.txt", "Two,http://10.0.0.2/2\r\nTwo-b,http://10.0.0.2/3\r\n");
    // A queued answer replaces the dialog. The trailing backslash is cut off because a multi-file
    // result names a folder plus bare file names.
    testUi().queueDialogResult(
        ui::multiFileResult(dir.substr(0, dir.size() - 1), {"one.txt", "two.txt"}));
    command(IDC_IMPORT);
    const auto rows = testUi().channels();
    // 7 built-in rows, plus 1 from one.txt, plus 2 from two.txt, gives 10.
    ASSERT_EQ(rows.size(), 10u);
    // Each file's rows go to the top in file order: the later file ends up above.
    EXPECT_EQ(rows[0].name, "Two");
    EXPECT_EQ(rows[1].name, "Two-b");
    EXPECT_EQ(rows[2].name, "One");
    EXPECT_EQ(rows[3].name, "CCTV1");
}

TEST(ChannelsWindow, ExportThenImportGivesBackEveryRowUnchanged) {
    testWindow();
    testUi().clearMessages();
    std::vector<ui::Channel> rows = builtinRows();
    // A 150-character name and a URL over 2500 characters show that neither export format
    // truncates long fields.
    rows.push_back({std::string(150, 'N'), "http://10.0.0.3/" + std::string(2500, 't') + ".m3u8"});
    const std::string dir = tempDir();

    // .txt through the real save dialog: a name typed without extension becomes .txt.
    setRows(rows);
    // Removing any old file means the later read can only see this export, and no overwrite
    // question comes up.
    DeleteFileA((dir + "round.txt").c_str());
    testUi().realDialogs = true;
    {
        DialogTyper typer(dir + "round");
        command(IDC_EXPORT);
        EXPECT_TRUE(typer.typed());
    }
    testUi().realDialogs = false;
    const std::string txt = readFile(dir + "round.txt");
    ASSERT_FALSE(txt.empty());
    // The .txt format writes each row as its name, a comma, its URL and CR LF.
    EXPECT_EQ(txt.substr(0, 74),
              "CCTV1,http://cph-p2p-msl.akamaized.net/hls/live/2000341/test/master.m3u8\r\n");

    // .m3u8 through a chosen name.
    testUi().queueDialogResult(ui::singleFileResult(dir + "round.m3u8"));
    command(IDC_EXPORT);
    const std::string m3u8 = readFile(dir + "round.m3u8");
    EXPECT_EQ(m3u8.substr(0, 9), "#EXTM3U\r\n");

    // Each export is imported into an empty list, and every row must come back in the same
    // position with the same bytes.
    for (const std::string name : {"round.txt", "round.m3u8"}) {
        SCOPED_TRACE(name);
        testUi().deleteAllChannels();
        testUi().queueDialogResult(ui::singleFileResult(dir + name));
        command(IDC_IMPORT);
        const auto back = testUi().channels();
        ASSERT_EQ(back.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(back[i].name, rows[i].name) << i;
            EXPECT_EQ(back[i].url, rows[i].url) << i;
        }
    }
    // No message box was raised by either export or import, long row included.
    EXPECT_TRUE(testUi().messages().empty());
}

TEST(ChannelsWindow, ImportMessagesAreShownOwnedByTheWindow) {
    testWindow();
    testUi().clearMessages();
    const std::string dir = tempDir();
    // The first line is not the playlist header, so the import must report a head error.
    writeFile(dir + "nohead.m3u8", "#EXTINF:-1,A\r\nhttp://10.0.0.1/a\r\n");
    testUi().queueDialogResult(ui::singleFileResult(dir + "nohead.m3u8"));
    command(IDC_IMPORT);
    // This file was never written, so the import must report that it is missing.
    testUi().queueDialogResult(ui::singleFileResult(dir + "gone.m3u8"));
    command(IDC_IMPORT);
    const auto m = testUi().messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].text, texts::kFileHeadError);
    EXPECT_EQ(m[1].text, texts::kFileNotFoundImport);
    for (const auto& x : m) {
        EXPECT_EQ(x.caption, std::optional<std::string>("Error"));
        EXPECT_EQ(x.owner, ui::Owner::MainWindow);
    }
    testUi().clearMessages();
}

TEST(ChannelsWindow, DeduplicationSortsOnItsWorkerWhileTheWindowKeepsAnswering) {
    testWindow();
    setRows(builtinRows());
    command(IDC_DEDUPLICATE);
    // pumpUntil keeps the test thread's messages flowing while it polls. The zero wait makes
    // waitForChannelDedup a check that never blocks.
    ASSERT_TRUE(
        gui::pumpUntil([] { return waitForChannelDedup(std::chrono::milliseconds(0)); }, 20000));
    // The built-in rows after de-duplication, in the order the worker must leave them.
    const char* const order[] = {"CCTV1",
                                 "CCTV2",
                                 "CCTV3",
                                 "CCTV4",
                                 "东方卫视",
                                 "湖南卫视",
                                 "浙江卫视"};
    auto rows = testUi().channels();
    ASSERT_EQ(rows.size(), 7u);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(rows[i].name, order[i]);

    // A large list: the window answers messages throughout, and a second press is ignored.
    // Names repeat across the slices the rows are taken out in, so a slice out of order
    // would reorder rows of equal names.
    std::vector<ui::Channel> many;
    // 50000 URLs cycle through 40000 values, so rows i and i+40000 share a URL. Their names
    // differ, because 40000 mod 997 is 120. After de-duplication 40000 rows remain, which shows
    // rows with equal URLs count as duplicates even when their names differ.
    for (int i = 0; i < 50000; ++i)
        many.push_back(
            {"ch" + std::to_string(i % 997), "http://10.0.0.1/" + std::to_string(i % 40000)});
    setRows(many);
    EXPECT_FALSE(IsWindowVisible(testUi().control(IDC_ADDRESS_LIST)))
        << "a large insert while the address page shows must not uncover the list";
    // done stops the prober. proberEnded is raised by a destructor, however the lambda exits.
    // worst holds the longest round trip seen.
    std::atomic<bool> done{false}, proberEnded{false};
    std::atomic<long long> worst{0};
    HWND w = testWindow();
    std::thread prober([&] {
        struct Ended {
            std::atomic<bool>& flag;
            ~Ended() { flag = true; }
        } ended{proberEnded};
        while (!done) {
            const auto t0 = std::chrono::steady_clock::now();
            DWORD_PTR r;
            // WM_NULL does nothing but must be answered by the window's own thread, so the elapsed
            // time measures how long the window stalled. The timeout caps any one wait at 5000 ms.
            SendMessageTimeoutA(w, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &r);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - t0)
                                .count();
            if (ms > worst) worst = ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    command(IDC_DEDUPLICATE);
    // Calling startChannelDedup directly while the first run is still going must return false.
    EXPECT_FALSE(startChannelDedup(testUi())) << "a run is going: a second press is ignored";
    const bool finished =
        gui::pumpUntil([] { return waitForChannelDedup(std::chrono::milliseconds(0)); }, 60000);
    done = true;
    // Answering its last message meanwhile: joined without, the window itself would hold it.
    gui::pumpUntil([&] { return proberEnded.load(); }, 10000);
    prober.join();
    ASSERT_TRUE(finished);
    EXPECT_FALSE(IsWindowVisible(testUi().control(IDC_ADDRESS_LIST)))
        << "taking the rows out and putting them back must not uncover a hidden list";
    EXPECT_EQ(testUi().channelCount(), 40000);
    // The expected list comes from one direct run over the whole input. Any row put back out of
    // its slice order shows up as a difference.
    const std::vector<ui::Channel> expected = deduplicateChannels(many);
    const std::vector<ui::Channel> got = testUi().channels();
    ASSERT_EQ(got.size(), expected.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i].name != expected[i].name || got[i].url != expected[i].url) ++differ;
    EXPECT_EQ(differ, 0u) << "rows unlike one de-duplication of the list in its order";
    EXPECT_LT(worst.load(), 1000) << "longest message round trip during the run, ms";
    // Puts the built-in rows back for later tests that share this window.
    setRows(builtinRows());
}

// Names no ANSI code page holds go through the real list view whole: in from a playlist,
// out to an export and into the settings file, byte for byte; the built-in rows come back
// from the list's menu command.
TEST(ChannelsWindow, NamesInAnyLanguageAreKeptWhole) {
    testWindow();
    testUi().clearMessages();
    const std::string dir = tempDir();
    const std::string playlist =
        "#EXTM3U\r\n"
        "#EXTINF:-1,Ünï 名\r\nhttp://10.0.0.1/ü.m3u8\r\n"
        "#EXTINF:-1,뉴스 채널\r\nhttp://10.0.0.1/kr.m3u8\r\n"
        "#EXTINF:-1,قناة\r\nhttp://10.0.0.1/ar.m3u8\r\n"
        "#EXTINF:-1,Thời sự \xF0\x9F\x93\xBA\r\nhttp://10.0.0.1/vn.m3u8\r\n";
    writeFile(dir + "world.m3u8", playlist);
    // Starting from an empty list makes the import give exactly the four rows below.
    command(IDC_CLEAR_LIST);
    testUi().queueDialogResult(ui::singleFileResult(dir + "world.m3u8"));
    command(IDC_IMPORT);
    const std::vector<ui::Channel> want = {{"Ünï 名", "http://10.0.0.1/ü.m3u8"},
                                           {"뉴스 채널", "http://10.0.0.1/kr.m3u8"},
                                           {"قناة", "http://10.0.0.1/ar.m3u8"},
                                           {"Thời sự \xF0\x9F\x93\xBA", "http://10.0.0.1/vn.m3u8"}};
    const auto rows = testUi().channels();
    ASSERT_EQ(rows.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(rows[i].name, want[i].name) << i;
        EXPECT_EQ(rows[i].url, want[i].url) << i;
    }
    DeleteFileA((dir + "world-out.m3u8").c_str());
    testUi().queueDialogResult(ui::singleFileResult(dir + "world-out.m3u8"));
    command(IDC_EXPORT);
    // The export writes "#EXTINF:-1 ," with a space before the comma, unlike the imported file,
    // and keeps every name and URL byte.
    EXPECT_EQ(readFile(dir + "world-out.m3u8"), "#EXTM3U\r\n"
              "#EXTINF:-1 ,Ünï 名\r\nhttp://10.0.0.1/ü.m3u8\r\n"
              "#EXTINF:-1 ,뉴스 채널\r\nhttp://10.0.0.1/kr.m3u8\r\n"
              "#EXTINF:-1 ,قناة\r\nhttp://10.0.0.1/ar.m3u8\r\n"
              "#EXTINF:-1 ,Thời sự \xF0\x9F\x93\xBA\r\nhttp://10.0.0.1/vn.m3u8\r\n");

    // What the next start finds in the window's settings file.
    ASSERT_TRUE(gui::pumpUntil([] { return waitForKeptSettings(std::chrono::milliseconds(0)); }, 10000));
    // Opens the same per-user settings folder that a new start would read.
    settings::SettingsStore store(settings::SettingsStore::forThisUser().folder());
    const settings::Settings kept = store.load();
    // channelsChanged is set while the list differs from the built-in rows. Restoring them clears
    // it.
    EXPECT_TRUE(kept.channelsChanged);
    ASSERT_EQ(kept.channels.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(kept.channels[i].name, want[i].name) << i;

    command(IDM_RESTORE_BUILTIN_CHANNELS);
    const auto restored = testUi().channels();
    ASSERT_EQ(restored.size(), builtinRows().size());
    // Restoring brings back the same rows in the same order, so index 4 holds the fifth built-in
    // name.
    EXPECT_EQ(restored[4].name, "湖南卫视");
    ASSERT_TRUE(gui::pumpUntil([] { return waitForKeptSettings(std::chrono::milliseconds(0)); }, 10000));
    EXPECT_FALSE(store.load().channelsChanged);
}

}  // namespace
