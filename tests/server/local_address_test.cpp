#include <gtest/gtest.h>

#include <cstring>

#include "server/local_address.h"

namespace server {
namespace {

using platform::AdapterAddresses;

TEST(LocalAddressChoice, SkipsUnreachableAddressesInListOrder) {
    struct Case {
        const char* what;
        AdapterAddresses list;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"disconnected first adapter", {{{"0.0.0.0"}, {"192.168.1.20"}}}, "192.168.1.20"},
        {"link-local passed over", {{{"169.254.3.4"}, {"10.0.0.7"}}}, "10.0.0.7"},
        {"link-local only", {{{"169.254.3.4"}}}, std::nullopt},
        {"169.253 is routable", {{{"169.253.0.1"}}}, "169.253.0.1"},
        {"169.255 is routable", {{{"169.255.0.1"}}}, "169.255.0.1"},
        {"first qualifying of two", {{{"127.0.0.1", "172.16.5.5", "172.16.5.6"}}}, "172.16.5.5"},
        {"127.0.0.2 is not the loopback test", {{{"127.0.0.2"}}}, "127.0.0.2"},
        {"broadcast and garbage",
         {{{"255.255.255.255", "not an address", "1.2.3"}, {"8.8.4.4"}}},
         "8.8.4.4"},
        {"adapter order over address order",
         {{{"0.0.0.0"}, {"10.1.1.1"}, {"10.2.2.2"}}},
         "10.1.1.1"},
        {"nothing", {}, std::nullopt},
        {"empty adapter", {{{}, {"192.168.0.9"}}}, "192.168.0.9"},
        {"octet out of range", {{{"192.168.1.256"}, {"192.168.1.2"}}}, "192.168.1.2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseLocalAddress(c.list), c.want) << c.what;
    }
}

TEST(LocalAddressChoice, SelectWritesAUsableAddressOrLeavesTheBufferAlone) {
    char destination[LOCAL_ADDRESS_CAPACITY];
    std::memset(destination, 'x', sizeof destination);
    destination[sizeof destination - 1] = '\0';
    const std::string before = destination;
    // Either result value is accepted because the machine may or may not have a usable address; a
    // changed buffer is the only sign that something was written.
    const int result = selectLocalAddress(destination, sizeof destination);
    ASSERT_TRUE(result == 0 || result == 1);
    const std::string after = destination;
    if (after != before) {
        // Whatever this machine has, the text is one that the choice accepts.
        AdapterAddresses one{{{after}}};
        // Feeding the written text back through the choice proves it is one the choice itself
        // would pick.
        EXPECT_EQ(chooseLocalAddress(one), after);
        // 15 characters is the longest dotted IPv4 text, as in 255.255.255.255.
        EXPECT_LE(after.size(), 15u);
    }
}

}  // namespace
}  // namespace server
