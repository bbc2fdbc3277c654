#include "ui/device_line.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceLine, AddressThenTwoBlanksThenTheWholeNameInUtf8) {
    struct {
        const char* what;
        std::u16string name;
        std::string line;
    } cases[] = {
        {"no name yet: the address alone", u"", "192.168.1.20:49152"},
        {"Chinese", u"\u5ba2\u5385\u7535\u89c6", "192.168.1.20:49152  \u5ba2\u5385\u7535\u89c6"},
        {"characters GBK lacks stay whole", u"TV \U0001F4FA \u00e9\u0e01 \ud55c",
         "192.168.1.20:49152  TV \U0001F4FA \u00e9\u0e01 \ud55c"},
        {"line breaks and tabs become blanks", u"Living\r\nRoom\tTV", "192.168.1.20:49152  Living  Room TV"},
        {"a lone surrogate becomes U+FFFD", u"A\xD83D B", "192.168.1.20:49152  A\uFFFD B"},
        {"long names stay whole", std::u16string(300, u'n'),
         "192.168.1.20:49152  " + std::string(300, 'n')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::deviceLine("192.168.1.20:49152", c.name), c.line) << c.what;
    }
}

TEST(DeviceLine, TheAddressPartIsWhatComesBeforeTheTwoBlanks) {
    EXPECT_EQ(ui::deviceLineAddress("10.0.0.1:80  Den  TV"), "10.0.0.1:80");
    EXPECT_EQ(ui::deviceLineAddress("10.0.0.1:8000"), "10.0.0.1:8000");
    EXPECT_EQ(ui::deviceLineAddress("10.0.0.1:80 x"), "10.0.0.1:80 x");
    EXPECT_EQ(ui::deviceLineAddress(""), "");
}

}  // namespace
