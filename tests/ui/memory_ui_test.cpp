// CTest label: threads
#include "ui/memory_ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(MemoryUi, ALineThatBeginsWithTheTextIgnoringCaseCountsAsListed) {
    struct Case {
        const char* line;
        const char* text;
        bool found;
    } cases[] = {
        {"192.168.1.5:49152", "192.168.1.5:49152", true},
        {"192.168.1.5:49152", "192.168.1.5:4915", true},  // a prefix is found: the list's rule
        {"192.168.1.5:4915", "192.168.1.5:49152", false},
        {"TV-HOST:80", "tv-host:80", true},
        {"10.0.0.1:80", "", true},
    };
    for (const auto& c : cases) {
        ui::MemoryUi ui;
        ui.addBareDeviceLine(c.line);
        EXPECT_EQ(ui.addDeviceIfAbsent(c.text, nullptr) == -1, c.found) << c.line << " / " << c.text;
    }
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
