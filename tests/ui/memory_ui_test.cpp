// CTest label: threads
#include "ui/memory_ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A device is listed when a line's address part is its address, case ignored; the name after
// it does not count, and one address beginning like another is another device.
TEST(MemoryUi, ALineWithTheSameAddressCountsAsListed) {
    struct Case {
        const char* line;
        const char* text;
        bool found;
    } cases[] = {
        {"192.168.1.5:49152", "192.168.1.5:49152", true},
        {"192.168.1.5:49152", "192.168.1.5:4915", false},
        {"192.168.1.5:4915", "192.168.1.5:49152", false},
        {"TV-HOST:80", "tv-host:80", true},
        {"10.0.0.1:80", "", false},
        {"10.0.0.1:8000  name", "10.0.0.1:80", false},
        {"10.0.0.1:80  name", "10.0.0.1:8000", false},
        {"10.0.0.1:80  Living room", "10.0.0.1:80", true},
        {"10.0.0.1:80", "10.0.0.1:80  Living room", true},
        {"10.0.0.1:80  old name", "10.0.0.1:80  new name", true},
    };
    for (const auto& c : cases) {
        ui::MemoryUi ui;
        ui.addBareDeviceLine(c.line);
        EXPECT_EQ(ui.addDeviceIfAbsent(c.text, nullptr) == -1, c.found) << c.line << " / " << c.text;
    }
    ui::MemoryUi ui;
    EXPECT_EQ(ui.addDeviceIfAbsent("10.0.0.1:8000", nullptr), 0);
    EXPECT_EQ(ui.addDeviceIfAbsent("10.0.0.1:80", nullptr), 1);
    EXPECT_EQ(ui.addDeviceIfAbsent("10.0.0.1:80", nullptr), -1);
}

// Renaming gives the record's line its text and leaves every line where it was, with its
// record and the selection.
TEST(MemoryUi, RenameKeepsTheLineItsRecordAndTheSelection) {
    ui::MemoryUi ui;
    RecordRef a = RecordRef::adopt(DeviceRecord::create());
    RecordRef b = RecordRef::adopt(DeviceRecord::create());
    RecordRef stranger = RecordRef::adopt(DeviceRecord::create());
    ASSERT_EQ(ui.addDeviceIfAbsent("10.0.0.1:80", a.get()), 0);
    ASSERT_EQ(ui.addDeviceIfAbsent("10.0.0.2:80", b.get()), 1);
    ui.selectDevice(1);
    EXPECT_TRUE(ui.renameDevice(b.get(), "10.0.0.2:80  Den"));
    EXPECT_FALSE(ui.renameDevice(stranger.get(), "10.0.0.3:80  Nobody"));
    EXPECT_FALSE(ui.renameDevice(nullptr, "x"));
    EXPECT_EQ(ui.deviceLines(), (std::vector<std::string>{"10.0.0.1:80", "10.0.0.2:80  Den"}));
    EXPECT_EQ(ui.deviceSelection(), 1);
    EXPECT_EQ(ui.deviceRecord(1).get(), b.get());
    EXPECT_EQ(ui.deviceRecord(0).get(), a.get());
}

TEST(MemoryUi, ConcurrentAddsOfOneDeviceListItOnceAndTheListHoldsItsRecords) {
    ui::MemoryUi ui;
    std::atomic<int> added{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                RecordRef r = RecordRef::adopt(DeviceRecord::create());
                if (ui.addDeviceIfAbsent("10.0.0." + std::to_string(i % 50) + ":1400", r.get()) >= 0)
                    ++added;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(added.load(), 50);
    EXPECT_EQ(ui.deviceCount(), 50);
    for (const RecordRef& r : ui.deviceRecords()) EXPECT_TRUE(r);
    ui.resetDevices();  // the records are freed here; ASan checks the counting
    EXPECT_EQ(ui.deviceCount(), 0);
}

TEST(MemoryUi, DialogAnswersAreLaidOutAsThePlatformLaysThemOut) {
    ui::FileDialogResult one = ui::singleFileResult("C:\\Videos\\a b.mp4");
    EXPECT_EQ(one.buffer.size(), 260u);
    EXPECT_EQ(one.fileOffset, 10);
    EXPECT_EQ(std::string(one.buffer.c_str() + one.fileOffset), "a b.mp4");

    ui::FileDialogResult many = ui::multiFileResult("C:\\", {"a.m3u8", "b.txt"});
    EXPECT_EQ(std::string(many.buffer.data(), 18), std::string("C:\\\0a.m3u8\0b.txt\0\0", 18));
    EXPECT_EQ(many.fileOffset, 4);
}

}  // namespace
