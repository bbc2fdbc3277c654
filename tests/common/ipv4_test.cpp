/*
 * Checks the IPv4 text helpers. parseIpv4 accepts only four dot-separated decimal fields of at
 * most three digits each, with no blanks around them, and formatIpv4 must give the same text back.
 * splitHostPort cuts at the first colon and reads the port from the leading digits after it.
 */
#include "common/ipv4.h"

#include <gtest/gtest.h>

TEST(Ipv4Text, ParsesOnlyPlainDottedQuads) {
    struct {
        const char* text;
        bool ok;
        std::uint32_t address;
    } cases[] = {
        {"192.168.77.2", true, 0xc0a84d02},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xffffffff},
        {"239.255.255.250", true, 0xeffffffa},
        {"256.1.1.1", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1.2.3.4 ", false, 0},
        {" 1.2.3.4", false, 0},
        {"1..3.4", false, 0},
        {"1.2.3.0004", false, 0},
        {"a.b.c.d", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        std::uint32_t a = 12345;
        EXPECT_EQ(parseIpv4(c.text, &a), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(a, c.address) << c.text;
            EXPECT_EQ(formatIpv4(a), c.text);
        }
    }
}

TEST(HostPort, SplitsAtTheFirstColon) {
    struct {
        const char* in;
        const char* address;
        int port;
    } cases[] = {
        {"192.168.1.5:49152", "192.168.1.5", 49152},
        {"10.0.0.1:8080abc", "10.0.0.1", 8080},
        {"10.0.0.1", "10.0.0.1", 80},
        {"10.0.0.1:", "10.0.0.1", 0},
        {"host.local:99999999999999", "host.local", 999999999},  // stops before overflow
        {"1.2.3.4:2147483648", "1.2.3.4", 214748364},
    };
    // With no colon the port is 80, and with nothing after the colon it is 0. Digit reading stops
    // before overflow, and both long cases keep nine digits: 2147483648 loses its last digit and
    // becomes 214748364.
    for (const auto& c : cases) {
        const HostAndPort h = splitHostPort(c.in);
        EXPECT_EQ(h.address, c.address) << c.in;
        EXPECT_EQ(h.port, c.port) << c.in;
    }
}
