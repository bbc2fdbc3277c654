// CTest label: threads
#include "ui/memory_ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ui/simple_commands.h"

namespace {

TEST(MemoryUi, FindsALineByItsBeginningIgnoringCase) {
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
        EXPECT_EQ(ui.findDevice(c.text) == 0, c.found) << c.line << " / " << c.text;
        EXPECT_EQ(ui.addDeviceIfAbsent(c.text, nullptr) == -1, c.found);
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

TEST(SimpleCommands, DeviceSelectionShowsTheRecordsNameOnlyWhenThereIsOne) {
    ui::MemoryUi ui;
    ui.setDeviceLabel(u"before");
    deviceSelected(ui);  // no selection
    EXPECT_EQ(ui.deviceLabel(), u"before");

    ui.addBareDeviceLine("10.0.0.2:80");  // a line whose record is not attached yet
    ui.selectDevice(0);
    deviceSelected(ui);
    EXPECT_EQ(ui.deviceLabel(), u"before");

    RecordRef early = RecordRef::adopt(DeviceRecord::create());  // described later
    ui.addDeviceIfAbsent("10.0.0.3:80", early.get());
    ui.selectDevice(1);
    deviceSelected(ui);
    EXPECT_EQ(ui.deviceLabel(), u"");
}

TEST(SimpleCommands, ChoosingALocalVideoAndClearingTheAddress) {
    ui::MemoryUi ui;
    ui.setAddressText("typed");
    chooseLocalVideo(ui);  // cancelled
    EXPECT_EQ(ui.addressText(), "typed");
    EXPECT_TRUE(ui.addressEnabled());

    ui.queueDialogResult(ui::singleFileResult("C:\\v\\movie.webm"));
    chooseLocalVideo(ui);
    EXPECT_EQ(ui.addressText(), "C:\\v\\movie.webm");
    EXPECT_FALSE(ui.addressEnabled());
    const ui::FileDialogRequest r = ui.dialogRequests().at(0);
    EXPECT_EQ(r.filter, std::string("Video Files (*.mkv;*.mp4;*.m4v;*.mov;*.webm)\0"
                                     "*.mkv;*.mp4;*.m4v;*.mov;*.webm\0All Files (*.*)\0*.*\0\0",
                                     97));
    EXPECT_EQ(r.options, (ui::FileDialogOptions{
                             .explorer = true, .fileMustExist = true, .pathMustExist = true}));
    EXPECT_EQ(r.bufferSize, 260u);

    clearAddress(ui);
    EXPECT_EQ(ui.addressText(), "");
    EXPECT_TRUE(ui.addressEnabled());
}

}  // namespace
