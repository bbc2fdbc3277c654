// CTest label: threads
#include "commands/kept_settings.h"

#include <gtest/gtest.h>

#include "channels/channel_test_support.h"
#include "commands/channel_list.h"
#include "ui/memory_ui.h"

using Rows = std::vector<ui::Channel>;

namespace {

Rows concat(Rows a, const Rows& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The rows of in.txt in file order, which is also the order they sit in above the built-ins after
// the import.
const Rows kImported = {{"Ünï 名", "http://u.example/ü"},
                        {"뉴스", "http://k.example/1"},
                        {"湖南卫视", "http://h.example/2"}};

// A window as it starts: the built-in rows, the default address, keeping into store.
struct Start {
    // startKeeping runs last, after the defaults are in place, so a list and address kept in store
    // replace them.
    explicit Start(settings::SettingsStore& store) {
        ui.insertChannels(0, builtinRows());
        ui.setAddressText("http://default");
        startKeeping(ui, store);
    }
    // Stopping here lets a later Start in the same test begin keeping again.
    ~Start() { stopKeeping(); }
    ui::MemoryUi ui;
};

// Keeping writes on its own worker; this waits until the writing is done before the file or a
// later start is read.
void settle() {
    ASSERT_TRUE(waitForKeptSettings(std::chrono::seconds(10)));
}

}  // namespace

TEST(KeptSettings, TheListAndAddressComeBackAtTheNextStart) {
    TempDir dir;
    {
        settings::SettingsStore store(dir.path());
        Start first(store);
        EXPECT_EQ(first.ui.channels(), builtinRows()) << "nothing kept yet";
        first.ui.queueDialogResult(ui::singleFileResult(
            dir.write("in.txt", "Ünï 名,http://u.example/ü\r\n뉴스,http://k.example/1\r\n"
                                "湖南卫视,http://h.example/2\r\n")));
        importPlaylists(first.ui);
        first.ui.setAddressText("http://typed/\xD6\xD0");  // 中, as the edit holds it (GBK)
        // The change is reported to the keeping code the same way the edit's change notice would
        // report it.
        addressTextChanged();
        settle();
    }
    settings::SettingsStore store(dir.path());
    Start second(store);
    EXPECT_EQ(second.ui.channels(), concat(kImported, builtinRows()));
    EXPECT_EQ(second.ui.addressText(), "http://typed/\xD6\xD0");
    // The file holds them in UTF-8, whatever the window's code page.
    const std::string file = dir.read("settings.txt");
    EXPECT_NE(file.find("channel=Ünï 名\thttp://u.example/ü\n"), std::string::npos) << file;
    EXPECT_NE(file.find("address=http://typed/中\n"), std::string::npos) << file;
}

TEST(KeptSettings, ClearedSortedAndRestoredListsAreKeptAsLeft) {
    TempDir dir;
    settings::SettingsStore store(dir.path());
    // Behaves like a later start: the built-in rows stay unless the loaded settings mark the list
    // as changed, and settle() first puts the worker's last write on disk.
    const auto nextStart = [&] {
        settle();
        settings::SettingsStore again(dir.path());
        ui::MemoryUi ui;
        ui.insertChannels(0, builtinRows());
        const settings::Settings s = again.load();
        if (s.channelsChanged) {
            ui.deleteAllChannels();
            ui.insertChannels(0, s.channels);
        }
        return ui.channels();
    };
    Start start(store);
    start.ui.deleteAllChannels();
    start.ui.insertChannels(0, {{"B", "http://b"}, {"A", "http://a"}, {"C", "http://b"}});
    ASSERT_TRUE(startChannelDedup(start.ui));
    ASSERT_TRUE(waitForChannelDedup(std::chrono::seconds(10)));
    EXPECT_EQ(nextStart(), (Rows{{"A", "http://a"}, {"B", "http://b"}}));

    clearChannelList(start.ui);
    EXPECT_EQ(nextStart(), Rows{}) << "a cleared list stays cleared";

    restoreBuiltinChannels(start.ui);
    EXPECT_EQ(start.ui.channels(), builtinRows());
    EXPECT_EQ(nextStart(), builtinRows());
    // Restoring the built-ins records channels-changed=0, so a later start keeps its own built-in
    // rows instead of a stored copy.
    EXPECT_NE(dir.read("settings.txt").find("channels-changed=0\n"), std::string::npos);
}

TEST(KeptSettings, ABadFileIsToldOnTheStatusLineAndSetAside) {
    TempDir dir;
    // The length 9 is given so that the leading NUL stays in the string.
    dir.write("settings.txt", std::string("\0\x01garbage", 9));
    settings::SettingsStore store(dir.path());
    Start start(store);
    EXPECT_EQ(start.ui.channels(), builtinRows());
    EXPECT_EQ(start.ui.addressText(), "http://default");
    const std::u16string status = start.ui.statusText();
    // The status line names the file the bad contents were moved to; that file keeps them byte for
    // byte, and the window keeps its defaults.
    EXPECT_NE(status.find(u"设置文件无法读取"), std::u16string::npos);
    EXPECT_NE(status.find(u"settings.txt.bad"), std::u16string::npos);
    EXPECT_EQ(dir.read("settings.txt.bad"), std::string("\0\x01garbage", 9));

    // The next change writes a sound file and tells nothing more.
    start.ui.setStatusText(u"");
    clearChannelList(start.ui);
    settle();
    EXPECT_EQ(start.ui.statusText(), u"");
    EXPECT_TRUE(settings::readSettings(dir.read("settings.txt")).settings.has_value());
}

TEST(KeptSettings, NothingIsKeptBeforeKeepingStarts) {
    TempDir dir;
    ui::MemoryUi ui;
    ui.insertChannels(0, builtinRows());
    // Without startKeeping these changes write nothing, and settle() still returns true.
    clearChannelList(ui);
    addressTextChanged();
    settle();
    EXPECT_FALSE(dir.exists("settings.txt"));
}
