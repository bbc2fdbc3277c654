// CTest label: threads
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "settings/settings_store.h"

namespace fs = std::filesystem;
using settings::DeviceKind;
using settings::NoticeKind;
using settings::Settings;
using settings::SettingsStore;

namespace {

// A fresh folder, under a name with characters no ANSI code page holds all of, so that the
// store's paths are proven UTF-8 through to the file system.
class Folder {
  public:
    Folder() {
        std::random_device rd;
        const auto tag = std::to_string((static_cast<unsigned long long>(rd()) << 32) ^ rd());
        root_ = fs::temp_directory_path() / ("korv-settings-" + tag);
        dir_ = root_ / fs::path(u8"设置 Ünï ك");
        fs::create_directories(dir_);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string utf8() const {
        const std::u8string s = dir_.u8string();
        return std::string(s.begin(), s.end());
    }
    fs::path path(const char* name) const { return dir_ / name; }
    void write(const char* name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string read(const char* name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const char* name) const { return fs::exists(path(name)); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::u8string n = e.path().filename().u8string();
            out.emplace_back(n.begin(), n.end());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    const fs::path& dir() const { return dir_; }

  private:
    fs::path root_;
    fs::path dir_;
};

settings::RememberedDevice renderer(const std::string& name) {
    return {DeviceKind::Renderer, "http://192.168.7.2:49152/" + name + ".xml", name};
}

}  // namespace

TEST(SettingsStore, KeepsChangesAndLeavesOnlyTheFile) {
    Folder folder;
    SettingsStore store(folder.utf8());
    EXPECT_TRUE(store.load() == Settings{});
    store.update([](Settings& s) {
        s.channelsChanged = true;
        s.channels = {{"Ünï 名", "http://h/1"}};
    });
    store.update([](Settings& s) { settings::rememberDevice(s, renderer("tv")); });
    EXPECT_EQ(folder.names(), std::vector<std::string>{"settings.txt"});

    SettingsStore again(folder.utf8());
    const Settings s = again.load();
    ASSERT_EQ(s.channels.size(), 1u);
    EXPECT_EQ(s.channels[0].name, "Ünï 名");
    ASSERT_EQ(s.devices.size(), 1u);
    EXPECT_TRUE(again.takeNotices().empty());
    EXPECT_TRUE(store.takeNotices().empty());
}

TEST(SettingsStore, SetsABadFileAsideOnceAndStartsFromDefaults) {
    const std::string good = settings::writeSettings([] {
        Settings s;
        s.addressText = "kept";
        return s;
    }());
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11)},
        {"newer", "korvanstelle-settings 9\nend\n"},
        {"cut short", good.substr(0, good.size() / 2)},
    };
    for (const auto& [what, bytes] : cases) {
        Folder folder;
        folder.write("settings.txt", bytes);
        folder.write("settings.txt.bad", "an older refused file");
        SettingsStore store(folder.utf8());
        EXPECT_TRUE(store.load() == Settings{}) << what;
        EXPECT_FALSE(folder.exists("settings.txt")) << what;
        EXPECT_EQ(folder.read("settings.txt.2.bad"), bytes) << what;
        EXPECT_EQ(folder.read("settings.txt.bad"), "an older refused file") << what;
        auto notices = store.takeNotices();
        ASSERT_EQ(notices.size(), 1u) << what;
        EXPECT_EQ(notices[0].kind, NoticeKind::SetAside);
        EXPECT_NE(notices[0].path.find("settings.txt.2.bad"), std::string::npos);
        EXPECT_FALSE(notices[0].reason.empty());

        // The next change writes a sound file; a second bad file is set aside but not told.
        store.update([](Settings& s) { s.addressText = "new"; });
        EXPECT_EQ(folder.read("settings.txt"), "korvanstelle-settings 1\naddress=new\nchannels-changed=0\nend\n");
        folder.write("settings.txt", bytes);
        store.load();
        EXPECT_EQ(folder.read("settings.txt.3.bad"), bytes) << what;
        EXPECT_TRUE(store.takeNotices().empty()) << what;
    }
}

TEST(SettingsStore, AFailedWriteIsToldOnceAndNothingHalfIsLeft) {
    Folder folder;
    SettingsStore store(folder.utf8());
    store.update([](Settings& s) { s.addressText = "before"; });
    // The folder taken away under the program: no new file can be made beside the old one.
    fs::remove_all(folder.dir());
    const Settings s = store.update([](Settings& x) { x.addressText = "after"; });
    EXPECT_EQ(s.addressText, "after");  // the program carries on with its change
    store.update([](Settings& x) { x.addressText = "again"; });
    const auto notices = store.takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, NoticeKind::WriteFailed);

    SettingsStore none(std::nullopt);
    EXPECT_EQ(none.takeNotices().size(), 1u);
    EXPECT_EQ(none.update([](Settings& x) { x.lastDevice = "k"; }).lastDevice, "k");
}

TEST(SettingsStore, AWriterKilledMidWayLeavesTheOldFileWhole) {
    Folder folder;
    SettingsStore store(folder.utf8());
    store.update([](Settings& s) { s.addressText = "whole"; });
    // What a writer leaves when it dies before its rename: its new file and its lock.
    folder.write("settings.txt.new-1-2", "korvanstelle-settings 1\naddress=ha");
    folder.write("settings.txt.lock", "");
    fs::last_write_time(folder.path("settings.txt.lock"),
                        fs::file_time_type::clock::now() - std::chrono::minutes(5));
    // And one that died long ago: nobody comes back for its new file.
    folder.write("settings.txt.new-3-4", "korvanstelle-settings 1\naddress=lo");
    fs::last_write_time(folder.path("settings.txt.new-3-4"),
                        fs::file_time_type::clock::now() - std::chrono::minutes(5));
    // And a lock's owner line written aside by a writer that died before putting it in place.
    folder.write("settings.txt.lock.aside-5-6", "5 posix host\n");
    fs::last_write_time(folder.path("settings.txt.lock.aside-5-6"),
                        fs::file_time_type::clock::now() - std::chrono::minutes(5));
    SettingsStore next(folder.utf8());
    EXPECT_EQ(next.load().addressText, "whole");
    const auto started = std::chrono::steady_clock::now();
    next.update([](Settings& s) { s.lastDevice = "x"; });
    // A dead writer's lock is taken over at once, not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    EXPECT_FALSE(folder.exists("settings.txt.lock"));
    EXPECT_FALSE(folder.exists("settings.txt.new-3-4"));
    EXPECT_FALSE(folder.exists("settings.txt.lock.aside-5-6"));
    EXPECT_TRUE(folder.exists("settings.txt.new-1-2"));  // may still be on its way
    EXPECT_EQ(next.load().addressText, "whole");
    EXPECT_EQ(next.load().lastDevice, "x");
}

TEST(SettingsStore, TwoWritersKeepEachOthersChanges) {
    // Two stores stand for the window and korv: each adds its own devices, one at a time,
    // while the other does the same.
    Folder folder;
    constexpr int kEach = 15;
    auto writer = [&](const std::string& prefix) {
        SettingsStore store(folder.utf8());
        for (int i = 0; i < kEach; ++i) {
            store.update([&](Settings& s) {
                settings::rememberDevice(s, renderer(prefix + std::to_string(i)));
            });
        }
        EXPECT_TRUE(store.takeNotices().empty());
    };
    std::thread a(writer, "a");
    std::thread b(writer, "b");
    a.join();
    b.join();
    SettingsStore reader(folder.utf8());
    EXPECT_EQ(reader.load().devices.size(), 2u * kEach);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"settings.txt"});
}

namespace {

// A file of a few hundred bytes with something in every kind of record: devices of both
// kinds, channels named in several scripts, escapes in the address text.
Settings everyKindOfRecord() {
    Settings s;
    s.addressText = "http://live.example/湖南\t卫视 \\ end";
    s.lastDevice = "192.168.7.9:4070";
    s.channelsChanged = true;
    s.channels = {{"湖南卫视", "http://h/hunan.m3u8"},
                  {"Ünï 名", "http://h/u.m3u8?a=1&b=2"},
                  {"한국 방송", "http://h/kr"},
                  {"قناة الجزيرة", "http://h/ar"},
                  {"Thời sự VTV1 📺", "http://h/vn"}};
    s.devices = {{DeviceKind::Renderer, "http://192.168.7.2:49152/description.xml", "客厅 TV"},
                 {DeviceKind::Whisperplay, "192.168.7.9:4070", "Ünï 名 TV"}};
    return s;
}

}  // namespace

// Whatever a damaged file holds, the program starts either with all of it or with the
// defaults, never with part of it; a refused file is kept aside byte for byte and told once.
TEST(SettingsStore, ADamagedFileGivesAllOrNothingAndIsKeptAside) {
    const Settings whole = everyKindOfRecord();
    const std::string good = settings::writeSettings(whole);
    ASSERT_GT(good.size(), 300u);

    std::vector<std::pair<std::string, std::string>> cases;
    for (std::size_t cut = 0; cut <= good.size(); ++cut) {
        cases.emplace_back("cut at " + std::to_string(cut), good.substr(0, cut));
    }
    std::string utf16 = "\xFF\xFE";
    for (const char c : good) {
        utf16 += c;
        utf16 += '\0';
    }
    std::string binary;
    for (int i = 0; i < 512; ++i) binary += static_cast<char>((i * 37 + 11) & 0xFF);
    cases.emplace_back("garbage text", "Lorem ipsum dolor sit amet\nend\n");
    cases.emplace_back("binary", binary);
    cases.emplace_back("saved as UTF-16", utf16);
    cases.emplace_back("a NUL inside", std::string(good).replace(good.size() / 2, 1, 1, '\0'));

    Folder folder;
    int wholeReads = 0;
    for (const auto& [what, bytes] : cases) {
        folder.write("settings.txt", bytes);
        SettingsStore store(folder.utf8());
        const Settings got = store.load();
        auto notices = store.takeNotices();
        if (got == whole) {
            ++wholeReads;
            EXPECT_TRUE(notices.empty()) << what;
            EXPECT_EQ(folder.read("settings.txt"), bytes) << what;
            continue;
        }
        EXPECT_TRUE(got == Settings{}) << what << ": part of the file was taken";
        EXPECT_FALSE(folder.exists("settings.txt")) << what;
        EXPECT_EQ(folder.read("settings.txt.bad"), bytes) << what;
        ASSERT_EQ(notices.size(), 1u) << what;
        EXPECT_EQ(notices[0].kind, NoticeKind::SetAside) << what;
        // Running on from the defaults: the next change writes a sound file and tells nothing.
        store.update([](Settings& s) { s.addressText = "again"; });
        EXPECT_EQ(store.load().addressText, "again") << what;
        EXPECT_TRUE(store.takeNotices().empty()) << what;
        fs::remove(folder.path("settings.txt.bad"));
        fs::remove(folder.path("settings.txt"));
    }
    // The whole file, and the whole file without its last line end.
    EXPECT_EQ(wholeReads, 2);
}

// A settings file the user made read-only: the program starts with what it holds, does not
// replace it, and tells once that changes are not kept.
TEST(SettingsStore, AReadOnlyFileIsReadKeptAndToldOnce) {
    Folder folder;
    const std::string good = settings::writeSettings(everyKindOfRecord());
    folder.write("settings.txt", good);
    const auto writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::permissions(folder.path("settings.txt"), writable, fs::perm_options::remove);
    SettingsStore store(folder.utf8());
    EXPECT_TRUE(store.load() == everyKindOfRecord());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(store.update([&](Settings& s) { s.addressText = std::to_string(i); }).addressText,
                  std::to_string(i));
    }
    const auto notices = store.takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, NoticeKind::WriteFailed);
    EXPECT_EQ(folder.read("settings.txt"), good);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"settings.txt"});

    // Made writable again, the next change is kept.
    fs::permissions(folder.path("settings.txt"), fs::perms::owner_write, fs::perm_options::add);
    store.update([](Settings& s) { s.addressText = "thawed"; });
    EXPECT_EQ(SettingsStore(folder.utf8()).load().addressText, "thawed");
}
