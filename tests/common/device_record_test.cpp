// CTest label: threads
#include "common/device_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"

// A fresh record reads back all zero through snapshot(). Host-port and IP texts are cut to a fixed
// length: 40 characters come back as 31, and 25 come back as 19. The name and both request paths
// keep their full length.
TEST(DeviceRecord, StartsZeroFilledCutsTheAddressTextsAndKeepsNameAndPathsWhole) {
    RecordRef r = RecordRef::adopt(DeviceRecord::create());
    DeviceFields f = r->snapshot();
    EXPECT_EQ(f.kind, 0);
    EXPECT_STREQ(f.hostPort, "");
    EXPECT_EQ(f.friendlyName[0], u'\0');
    EXPECT_EQ(f.icon, nullptr);

    r->setHostPort(std::string(40, 'h'));
    r->setIpAddress(std::string(25, '1'));
    r->setDescriptionPath("/" + std::string(60, 'd'));
    r->setControlPath("/" + std::string(120, 'c'));
    // The name ends with a character outside the BMP, stored as a surrogate pair, so any cut by
    // length could split it. Both snapshot() and friendlyName() must return it whole.
    const std::u16string longName = u"A very long renderer display name, longer than any field \U0001F4FA";
    r->setFriendlyName(longName);
    f = r->snapshot();
    EXPECT_EQ(std::strlen(f.hostPort), 31u);
    EXPECT_EQ(std::strlen(f.ipAddress), 19u);
    // Request paths stay whole: a cut one would name another resource.
    EXPECT_EQ(f.descriptionPath, "/" + std::string(60, 'd'));
    EXPECT_EQ(f.controlPath, "/" + std::string(120, 'c'));
    EXPECT_EQ(f.friendlyName, longName);
    EXPECT_EQ(r->friendlyName(), longName);
}

// create() returns one reference, which stands for the list's. Building a RecordRef from the raw
// pointer adds a second reference, unlike adopt(), which takes over the first. The record must
// survive release() and be freed only when held leaves scope.
TEST(DeviceRecord, IsFreedWithItsIconWhenTheLastReferenceGoes) {
    DeviceRecord* raw = DeviceRecord::create();
    std::ifstream in(KORV_TEST_DATA_DIR "/common/icon16.png", std::ios::binary);
    std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(png.empty());
    raw->setIcon(createIconFromImage(png.data(), png.size()));
    {
        RecordRef held(raw);  // a worker's reference
        raw->release();       // the list drops its own
        EXPECT_TRUE(held->hasIcon());
        // The icon is freed before the last reference goes, so freeing the record afterwards must
        // not free the icon a second time.
        held->destroyIconNow();
        EXPECT_FALSE(held->hasIcon());
    }
    // Freed here; ASan reports a leak or a double free if the counting is wrong.
}

TEST(DeviceRecord, ReaderSeesFieldsInTheOrderTheWriterFillsThem) {
    // The description worker writes ipAddress, port, controlPath, then friendlyName; a reader
    // on another thread must never see a later field without the earlier ones.
    for (int round = 0; round < 50; ++round) {
        // Each round uses a fresh record, because an ordering fault shows only in some
        // interleavings of the two threads.
        RecordRef r = RecordRef::adopt(DeviceRecord::create());
        std::atomic<bool> bad{false};
        std::thread reader([&] {
            for (int i = 0; i < 2000; ++i) {
                DeviceFields f = r->snapshot();
                // Each check pairs a field with the one written just before it. A snapshot that
                // shows the later field without the earlier one means the writes were seen out of
                // order or torn.
                if (f.friendlyName[0] && !f.controlPath[0]) bad = true;
                if (f.controlPath[0] && f.port == 0) bad = true;
                if (f.port && !f.ipAddress[0]) bad = true;
            }
        });
        r->setIpAddress("192.168.1.5");
        r->setPort(49152);
        r->setControlPath("/ctl");
        r->setFriendlyName(u"TV");
        reader.join();
        EXPECT_FALSE(bad);
    }
}

TEST(ReplaceCharWithString, WritesTheReplacementForEveryOccurrence) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"&", "&amp;"},
        {"a=1&b=2&&c", "a=1&amp;b=2&amp;&amp;c"},
        {"\xba\xfe&\xc4\xcf", "\xba\xfe&amp;\xc4\xcf"},
    };
    for (const auto& c : cases) {
        // The buffer is filled with 0x7f first, so a missing terminator fails EXPECT_STREQ instead
        // of passing on leftover zeros.
        char out[64];
        std::memset(out, 0x7f, sizeof out);
        replaceCharWithString(c.in, out, '&', "&amp;");
        EXPECT_STREQ(out, c.want) << c.in;
        EXPECT_EQ(replaceCharWithString(std::string(c.in), '&', "&amp;"), c.want);
        // The size includes the terminator. "a=1&b=2&&c" is 10 bytes with three '&', each growing
        // by 4, giving 22 bytes plus 1, so 23. Bytes above 0x7f next to '&' pass through
        // unchanged.
        EXPECT_EQ(replacedSize(c.in, '&', "&amp;"), std::strlen(c.want) + 1);
    }
}
