// CTest label: threads
#include "commands/channel_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "channels/channel_list.h"
#include "channels/channel_test_support.h"
#include "common/texts.h"
#include "ui/memory_ui.h"

using namespace std::string_literals;
using Rows = std::vector<ui::Channel>;

namespace {

// The same bytes serve as an #EXTINF name written into a file and as the expected cell, so a match
// shows the UTF-8 name came through the import unchanged.
const std::string kUtf8Hunan = "\xE6\xB9\x96\xE5\x8D\x97\xE5\x8D\xAB\xE8\xA7\x86";  // 湖南卫视

// Puts the built-in rows at row 0, as a started window holds them, so tests can compare against
// builtinRows() to see that a cancelled command left them alone or that imports went above them.
void fillBuiltins(ui::MemoryUi& ui) {
    ui.insertChannels(0, builtinRows());
}

// Collects the text of each message shown, and checks along the way that each one was an "Error"
// box owned by the main window, so callers can compare texts alone; a failed check is reported but
// the collecting goes on.
std::vector<std::string> messageTexts(ui::MemoryUi& ui) {
    std::vector<std::string> out;
    for (const auto& m : ui.messages()) {
        EXPECT_EQ(m.caption, std::optional<std::string>("Error"));
        EXPECT_EQ(m.owner, ui::Owner::MainWindow);
        out.push_back(m.text);
    }
    return out;
}

// a is taken by value so the copy can be extended and returned: a's rows first, then b's, matching
// imported rows sitting above the rows already there.
Rows concat(Rows a, const Rows& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// No dialog result is queued here, so the request gets no file; the test pins down the open
// dialog's filter, options and buffer, and checks that list, messages and repaint count are
// untouched.
TEST(ImportPlaylists, AsksForFilesAndDoesNothingWhenCancelled) {
    ui::MemoryUi ui;
    fillBuiltins(ui);
    importPlaylists(ui);
    const auto requests = ui.dialogRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].save);
    // The filter is description/pattern pairs ending in a double NUL; the s suffix keeps the
    // embedded NULs in the std::string, where a plain literal would stop at the first one.
    EXPECT_EQ(requests[0].filter,
              "All Files\0*.*\0M3U8/TXT Files (*.m3u8;*.txt)\0*.m3u8;*.txt\0\0"s);
    // Counting the pairs from 1, index 2 selects the M3U8/TXT pair, so the dialog opens showing
    // playlists rather than all files.
    EXPECT_EQ(requests[0].filterIndex, 2);
    EXPECT_EQ(requests[0].options, (ui::FileDialogOptions{.explorer = true,
                                                          .fileMustExist = true,
                                                          .pathMustExist = true,
                                                          .allowMultiSelect = true}));
    EXPECT_EQ(requests[0].bufferSize, 260u);
    EXPECT_EQ(ui.channels(), builtinRows());
    EXPECT_TRUE(ui.messages().empty());
    // Zero repaints: a cancelled import does not touch the list control at all.
    EXPECT_EQ(ui.repaintCount(), 0);
}

// The byte order mark is skipped, the group-title attribute is not part of the name, and the text
// after the comma becomes the cell; both rows go in at row 0 above the built-ins, with a single
// repaint for the whole import.
TEST(ImportPlaylists, OneFileGoesAboveTheRowsThere) {
    TempDir dir;
    const std::string path =
        dir.write("two.m3u8", "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:-1 group-title=\"tv\"," + kUtf8Hunan +
                                  "\r\nhttp://h/1\r\n#EXTINF:-1,B\r\nhttp://b/2\r\n");
    ui::MemoryUi ui;
    fillBuiltins(ui);
    ui.queueDialogResult(ui::singleFileResult(path));
    importPlaylists(ui);
    EXPECT_EQ(ui.channels(),
              concat({{kUtf8Hunan, "http://h/1"}, {"B", "http://b/2"}}, builtinRows()));
    EXPECT_TRUE(ui.messages().empty());
    EXPECT_EQ(ui.repaintCount(), 1);
}

TEST(ImportPlaylists, SeveralFilesEachAboveTheOnesBefore) {
    TempDir dir;
    dir.write("a.txt", "A1,http://a/1\r\nA2,http://a/2\r\n");
    dir.write("B.M3U8", "#EXTM3U\r\n#EXTINF:-1,B1\r\nhttp://b/1\r\n");
    dir.write("c.m3u", "#EXTM3U\r\n#EXTINF:-1,C1\r\nhttp://c/1\r\n");
    dir.write("noext", "N,http://n/1\r\n");
    dir.write("d.Txt", "D1,http://d/1");
    ui::MemoryUi ui;
    ui.insertChannel(0, {"old", "http://old"});
    ui.queueDialogResult(
        ui::multiFileResult(dir.path(), {"a.txt", "B.M3U8", "c.m3u", "noext", "d.Txt"}));
    importPlaylists(ui);
    EXPECT_EQ(ui.channels(), (Rows{{"D1", "http://d/1"},
                                   {"B1", "http://b/1"},
                                   {"A1", "http://a/1"},
                                   {"A2", "http://a/2"},
                                   {"old", "http://old"}}));
    EXPECT_TRUE(ui.messages().empty());
    EXPECT_EQ(ui.repaintCount(), 1);
}

// A file without the #EXTM3U head gets the message, yet its entries are still inserted, including
// a last URL with no line end.
TEST(ImportPlaylists, HeadErrorIsShownAndTheEntriesStillCome) {
    TempDir dir;
    ui::MemoryUi ui;
    ui.queueDialogResult(ui::singleFileResult(
        dir.write("nohead.m3u8", "#EXTINF:-1,A\r\nhttp://a\r\n#EXTINF:-1,B\r\nhttp://b")));
    importPlaylists(ui);
    EXPECT_EQ(messageTexts(ui), std::vector<std::string>{"File head error"});
    EXPECT_EQ(ui.channels(), (Rows{{"A", "http://a"}, {"B", "http://b"}}));
}

// The second of three files stops the import; the first file's rows stay, the third is
// never read.
TEST(ImportPlaylists, StopsAtTheFileThatFails) {
    struct Case {
        const char* what;
        const char* secondName;
        const char* secondBytes;  // nullptr: the file does not exist
        std::vector<std::string> messages;
    };
    // Each case stops the import at the second file: a missing file with its message, a .txt
    // without a comma with no message at all. In both, only A's row is left afterwards, which
    // shows c.txt was never read.
    const Case cases[] = {
        {"missing file", "gone.txt", nullptr, {texts::kFileNotFoundImport}},
        {"text without any comma", "b.txt", "no comma here\r\n", {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("a.txt", "A,http://a\r\n");
        // A null secondBytes leaves the file unwritten, so the dialog answer names a file that
        // does not exist.
        if (c.secondBytes) dir.write(c.secondName, c.secondBytes);
        dir.write("c.txt", "C,http://c\r\n");
        ui::MemoryUi ui;
        ui.queueDialogResult(ui::multiFileResult(dir.path(), {"a.txt", c.secondName, "c.txt"}));
        importPlaylists(ui);
        EXPECT_EQ(ui.channels(), (Rows{{"A", "http://a"}})) << c.what;
        EXPECT_EQ(messageTexts(ui), c.messages) << c.what;
    }
}

// With no result queued the save dialog gives no file; the test pins down the save request and
// checks that no message is shown.
TEST(ExportPlaylist, AsksForAFileAndWritesNothingWhenCancelled) {
    ui::MemoryUi ui;
    fillBuiltins(ui);
    exportPlaylist(ui);
    const auto requests = ui.dialogRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].save);
    EXPECT_EQ(requests[0].filter,
              "All Files (*.*)\0*.*\0Text Files (*.txt)\0*.txt\0M3U8 Files (*.m3u8)\0*.m3u8\0\0"s);
    EXPECT_EQ(requests[0].filterIndex, 0);
    EXPECT_EQ(
        requests[0].options,
        (ui::FileDialogOptions{.explorer = true, .pathMustExist = true, .overwritePrompt = true}));
    EXPECT_EQ(requests[0].bufferSize, 260u);
    EXPECT_EQ(requests[0].defaultExtension, "txt");
    EXPECT_EQ(requests[0].initialFile, "");
    EXPECT_TRUE(ui.messages().empty());
}

TEST(ExportPlaylist, FormatFollowsTheFileName) {
    const Rows rows = {{"\xE9\xA2\x91", "http://a/1"}, {"B", "http://b/2"}};
    const std::string txt = "\xE9\xA2\x91,http://a/1\r\nB,http://b/2\r\n";
    // M3U8 output puts a space between -1 and the comma, and both formats end each line with CRLF,
    // the last line included.
    const std::string m3u8 =
        "#EXTM3U\r\n#EXTINF:-1 ,\xE9\xA2\x91\r\nhttp://a/1\r\n#EXTINF:-1 ,B\r\nhttp://b/2\r\n";
    // Only the last extension counts, and it is matched by case: list.m3u8.txt is written as text,
    // while list.TXT, list.M3U8 and list.m3u end up empty, their old contents replaced without any
    // message. Import, by contrast, reads B.M3U8 and d.Txt.
    const std::pair<const char*, std::string> cases[] = {
        {"list.txt", txt}, {"list.m3u8", m3u8}, {"list.m3u8.txt", txt},
        {"list.TXT", ""},  {"list.M3U8", ""},   {"list.m3u", ""},
    };
    for (const auto& [name, want] : cases) {
        TempDir dir;
        dir.write(name, "old contents");
        ui::MemoryUi ui;
        ui.insertChannels(0, rows);
        ui.queueDialogResult(ui::singleFileResult(dir.file(name)));
        exportPlaylist(ui);
        EXPECT_EQ(dir.read(name), want) << name;
        EXPECT_TRUE(ui.messages().empty()) << name;
    }
}

TEST(ExportPlaylist, FileThatCannotBeCreated) {
    TempDir dir;
    ui::MemoryUi ui;
    fillBuiltins(ui);
    ui.queueDialogResult(ui::singleFileResult(dir.file("missing-folder") + "/list.txt"));
    exportPlaylist(ui);
    EXPECT_EQ(messageTexts(ui), std::vector<std::string>{texts::kFileNotFound});
    // The export does not create missing folders on the way to the file.
    EXPECT_FALSE(dir.exists("missing-folder"));
}

// Out to a file and back in again: every row unchanged, long cells included.
TEST(ExportPlaylist, ExportThenImportGivesTheSameRows) {
    Rows rows = builtinRows();
    std::string longName;
    for (int i = 0; i < 120; ++i) longName += "\xE7\x94\xB5";  // 电
    // A name of 120 three-byte characters (360 bytes) and a URL with a 3000-character query check
    // that long cells are not cut on the way out or on the way back in.
    rows.push_back({longName, "http://x/?t=" + std::string(3000, 'k') + "&lang=\xE4\xB8\xAD"});
    // Names outside code page 936 (Ünï 名, Korean, Arabic) come back byte for byte.
    rows.push_back({"\xC3\x9Cn\xC3\xAF \xE5\x90\x8D", "http://x/\xC3\x9C"});
    rows.push_back({"\xEB\x89\xB4\xEC\x8A\xA4", "http://x/kr"});
    rows.push_back({"\xD9\x82\xD9\x86\xD8\xA7\xD8\xA9", "http://x/ar"});
    // Each format has to round-trip, so the same rows go through a .txt and a .m3u8 file, each in
    // a fresh directory with fresh windows.
    for (const char* name : {"round.txt", "round.m3u8"}) {
        TempDir dir;
        ui::MemoryUi out;
        out.insertChannels(0, rows);
        out.queueDialogResult(ui::singleFileResult(dir.file(name)));
        exportPlaylist(out);

        ui::MemoryUi in;
        in.queueDialogResult(ui::singleFileResult(dir.file(name)));
        importPlaylists(in);
        EXPECT_EQ(in.channels(), rows) << name;
        EXPECT_TRUE(in.messages().empty()) << name;
    }
}

TEST(ChannelDedupCommand, RebuildsTheListOnItsWorker) {
    ui::MemoryUi ui;
    ui.insertChannels(0, {{"B", "http://1"},
                          {"A", "http://2"},
                          {"C", "http://1"},
                          {"B", "http://3"},
                          {std::string(200, 'Z'), std::string(2000, 'u')}});
    ASSERT_TRUE(startChannelDedup(ui));
    ASSERT_TRUE(waitForChannelDedup(std::chrono::seconds(10)));
    EXPECT_EQ(ui.channels(), (Rows{{"A", "http://2"},
                                   {"B", "http://3"},
                                   {"B", "http://1"},
                                   {std::string(200, 'Z'), std::string(2000, 'u')}}));
    EXPECT_EQ(ui.repaintCount(), 1);
}

// A list longer than one insertion batch comes back whole and in order.
TEST(ChannelDedupCommand, LongListKeepsItsOrderAcrossBatches) {
    Rows rows;
    // i % 9000 gives 9000 distinct URLs, and rows 9000 to 9999 repeat URLs 0 to 999, so 1000 rows
    // go and 9000 remain. i % 777 makes many rows share a name while their URLs differ.
    for (int i = 0; i < 10000; ++i)
        rows.push_back({std::string("N").append(std::to_string(i % 777)),
                        std::string("http://u/").append(std::to_string(i % 9000))});
    ui::MemoryUi ui;
    ui.insertChannels(0, rows);
    ASSERT_TRUE(startChannelDedup(ui));
    ASSERT_TRUE(waitForChannelDedup(std::chrono::seconds(30)));
    // The plain deduplicateChannels gives the expected order, so the worker's insertion in batches
    // has to reproduce it row for row.
    EXPECT_EQ(ui.channels(), deduplicateChannels(rows));
    EXPECT_EQ(ui.channelCount(), 9000);
}

namespace {

// Holds a de-duplication run inside its read of the list until the test lets it go.
class HeldUi : public ui::MemoryUi {
  public:
    // Marks that the worker has reached its read, then blocks it until release() or for at most 10
    // seconds, and only then takes the rows. The lock is dropped first, so m_ guards only the two
    // flags.
    std::vector<ui::Channel> takeAllChannels() override {
        std::unique_lock<std::mutex> lock(m_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
        lock.unlock();
        return MemoryUi::takeAllChannels();
    }
    // Returns false if the worker did not reach its read within 10 seconds.
    bool waitEntered() {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_; });
    }
    // The flag is set under m_, so the waiting predicate sees it whether the notify comes before
    // or during the wait.
    void release() {
        std::lock_guard<std::mutex> lock(m_);
        released_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    // Both flags are read and written only under m_; the predicates make each wait immune to
    // spurious wakeups and to a notify sent before the wait began.
    bool entered_ = false;
    bool released_ = false;
};

}  // namespace

TEST(ChannelDedupCommand, SecondPressWhileRunningIsIgnored) {
    HeldUi ui;
    ui.insertChannels(0, {{"B", "http://b"}, {"A", "http://a"}, {"A2", "http://a"}});
    ASSERT_TRUE(startChannelDedup(ui));
    ASSERT_TRUE(ui.waitEntered());
    // While the first run is held inside its read, a second start returns false; the single
    // repaint afterwards shows that only one run finished.
    EXPECT_FALSE(startChannelDedup(ui));
    ui.release();
    ASSERT_TRUE(waitForChannelDedup(std::chrono::seconds(10)));
    EXPECT_EQ(ui.channels(), (Rows{{"A", "http://a"}, {"B", "http://b"}}));
    EXPECT_EQ(ui.repaintCount(), 1);

    // Once the run is over the command works again.
    ASSERT_TRUE(startChannelDedup(ui));
    ASSERT_TRUE(waitForChannelDedup(std::chrono::seconds(10)));
    // The count going from 1 to 2 shows that the second run went through to its repaint.
    EXPECT_EQ(ui.repaintCount(), 2);
}

namespace {

// Lets an import land in a given gap between the de-duplication worker's list operations, as
// one made on the window thread while the worker runs would.
class RacingUi : public ui::MemoryUi {
  public:
    // gap is the index, counted from 0, of the list operation before which the imported rows are
    // inserted.
    RacingUi(int gap, Rows imported) : gap_(gap), imported_(std::move(imported)) {}
    std::vector<ui::Channel> channels() override {
        step();
        return MemoryUi::channels();
    }
    std::vector<ui::Channel> takeAllChannels() override {
        step();
        return MemoryUi::takeAllChannels();
    }
    void insertChannels(int row, const Rows& rows) override {
        step();
        MemoryUi::insertChannels(row, rows);
    }
    void deleteAllChannels() override {
        step();
        MemoryUi::deleteAllChannels();
    }
    void repaintChannels() override {
        step();
        MemoryUi::repaintChannels();
    }
    // True once the step numbered gap_ has run, that is, once the import went in. A gap beyond the
    // worker's last list operation never lands.
    bool importLanded() const { return calls_ > gap_; }

  private:
    // Each overridden operation calls this before the real one. With gap 2, for example, the third
    // operation first inserts the imported rows at row 0 through the base class, so that insertion
    // is not counted as a step.
    void step() {
        if (calls_++ == gap_) MemoryUi::insertChannels(0, imported_);  // imports go on top
    }
    int gap_;
    Rows imported_;
    int calls_ = 0;
};

}  // namespace

// Whatever gap an import lands in, its rows stay in the list, and so does one of each row
// the worker kept.
TEST(ChannelDedupCommand, RowsImportedWhileItRunsAreKept) {
    Rows rows;
    // 9000 rows over 6000 distinct URLs (i % 6000) and 50 names, so there is plenty to remove and
    // many rows share a name.
    for (int i = 0; i < 9000; ++i)
        rows.push_back({std::string("N").append(std::to_string(i % 50)),
                        std::string("http://u/").append(std::to_string(i % 6000))});
    const Rows kept = deduplicateChannels(rows);
    const Rows imported = {{"Imported 1", "http://new/1"}, {"Imported 2", "http://new/2"}};
    // The gap grows from 0 until a run makes too few list operations for the import to land, which
    // ends the loop; ASSERT_LT stops the test if that has not happened by gap 100.
    for (int gap = 0;; ++gap) {
        SCOPED_TRACE(std::string("import before operation ").append(std::to_string(gap)));
        RacingUi ui(gap, imported);
        // The base insert fills the list without counting as a step, so the counting starts with
        // the worker.
        ui.MemoryUi::insertChannels(0, rows);
        // The worker runs on the test thread, so the import lands exactly at the chosen operation
        // each time.
        channelDedupWorker(ui);
        if (!ui.importLanded()) break;
        Rows all = ui.channels();
        if (gap == 0) {  // before the worker read the list: de-duplicated with the rest
            Rows both = imported;
            both.insert(both.end(), rows.begin(), rows.end());
            EXPECT_EQ(all, deduplicateChannels(both));
            continue;
        }
        // For any later gap, each imported row is there exactly once, neither lost nor doubled by
        // the worker's later operations; once they are taken out, what is left equals the worker's
        // own result.
        for (const auto& row : imported)
            EXPECT_EQ(std::count(all.begin(), all.end(), row), 1) << row.url;
        for (const auto& row : imported) all.erase(std::find(all.begin(), all.end(), row));
        EXPECT_EQ(all, kept);
        ASSERT_LT(gap, 100);
    }
}

// A playlist as IPTV providers publish them: a UTF-8 mark, LF line ends, attributes with
// commas and URLs in them, player directives between name and URL, and a multicast entry
// that has no http URL.
TEST(ImportPlaylists, PublishedIptvPlaylist) {
    ui::MemoryUi ui;
    // KORV_TEST_DATA_DIR is a string literal that is joined to the relative path at compile time.
    ui.queueDialogResult(ui::singleFileResult(KORV_TEST_DATA_DIR "/channels/iptv-lf.m3u8"));
    importPlaylists(ui);
    EXPECT_TRUE(ui.messages().empty());
    // The first expected name begins with attribute text up to a quote and a comma, which pins
    // exactly where the import cuts the name on that line; the second row keeps its https URL.
    EXPECT_EQ(ui.channels(),
              (Rows{{"\xE9\xAB\x98\xE6\xB8\x85\",CCTV-1 \xE7\xBB\xBC\xE5\x90\x88",  // 高清",CCTV-1 综合
                     "http://live.example.net/cctv1/index.m3u8?token=a1b2c3"},
                    {kUtf8Hunan, "https://live.example.net/hunan/index.m3u8"}}));
}
