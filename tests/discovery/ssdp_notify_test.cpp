/*
 * Tests how SSDP NOTIFY datagrams are parsed into SsdpNotify values and how LiveDevices tracks
 * presence from them. A table of datagrams fed to readSsdpNotify checks which ones are accepted,
 * and for accepted ones the kind, the limited max-age and the location. A second test drives one
 * device through appearing, renewing, expiring, saying byebye and returning. It passes plain
 * integer times to apply and expire, so no clock is involved and each deadline can be traced by
 * hand.
 */
#include "discovery/ssdp_notify.h"

#include <gtest/gtest.h>

namespace {

// Builds a NOTIFY with fixed HOST, NT and USN lines around the given NTS value; more is pasted in
// as extra header lines just before the blank line that ends the headers, so it must bring its own
// line ends.
std::string notify(const std::string& nts, const std::string& more) {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: urn:schemas-upnp-org:service:AVTransport:1\r\n"
           "NTS: " + nts + "\r\nUSN: uuid:5c1f4a2e-7b3d::urn:schemas-upnp-org:service:AVTransport:1\r\n" + more +
           "\r\n";
}

}  // namespace

// Rows with read false carry Kind::Alive, 0 and "" only to fill the struct, since nothing past
// has_value is checked for them. Accepted rows show the max-age rules: absent gives 1800, 0 is
// raised to 1, and 99999999999, which does not fit in an int, is held to 86400.
TEST(SsdpNotify, ReadsAliveAndByebyeAsDevicesSendThem) {
    struct Case {
        const char* what;
        std::string datagram;
        bool read;
        SsdpNotify::Kind kind;
        int maxAge;
        const char* location;
    } cases[] = {
        {"alive", notify("ssdp:alive", "LOCATION: http://10.0.0.2:49494/description.xml\r\nCACHE-CONTROL: max-age=1800\r\n"),
         true, SsdpNotify::Kind::Alive, 1800, "http://10.0.0.2:49494/description.xml"},
        {"blanks around = and another directive",
         notify("ssdp:alive", "Location:  http://10.0.0.2/d.xml \r\ncache-control: no-cache, MAX-AGE = 66\r\n"), true,
         SsdpNotify::Kind::Alive, 66, "http://10.0.0.2/d.xml"},
        {"no max-age: the usual half hour", notify("ssdp:alive", "LOCATION: http://10.0.0.2/d.xml\r\n"), true,
         SsdpNotify::Kind::Alive, 1800, "http://10.0.0.2/d.xml"},
        {"a huge max-age held to a day",
         notify("ssdp:alive", "LOCATION: http://10.0.0.2/d.xml\r\nCACHE-CONTROL: max-age=99999999999\r\n"), true,
         SsdpNotify::Kind::Alive, 86400, "http://10.0.0.2/d.xml"},
        {"max-age 0 held to a second",
         notify("ssdp:alive", "LOCATION: http://10.0.0.2/d.xml\r\nCACHE-CONTROL: max-age=0\r\n"), true,
         SsdpNotify::Kind::Alive, 1, "http://10.0.0.2/d.xml"},
        {"LF line ends and letter case", "notify * http/1.1\nnt: upnp:rootdevice\nnts: SSDP:ALIVE\nusn: UUID:abc\n"
                                         "location: http://10.0.0.3:80/\n\n",
         true, SsdpNotify::Kind::Alive, 1800, "http://10.0.0.3:80/"},
        {"byebye", notify("ssdp:byebye", ""), true, SsdpNotify::Kind::Byebye, 0, ""},
        {"update changes nothing", notify("ssdp:update", "LOCATION: http://10.0.0.2/d.xml\r\n"), false,
         SsdpNotify::Kind::Alive, 0, ""},
        {"alive without LOCATION", notify("ssdp:alive", ""), false, SsdpNotify::Kind::Alive, 0, ""},
        {"alive with a LOCATION not http", notify("ssdp:alive", "LOCATION: ftp://10.0.0.2/d.xml\r\n"), false,
         SsdpNotify::Kind::Alive, 0, ""},
        {"a search reply", "HTTP/1.1 200 OK\r\nUSN: uuid:a\r\nNT: x\r\nNTS: ssdp:alive\r\nLOCATION: http://a/\r\n\r\n",
         false, SsdpNotify::Kind::Alive, 0, ""},
        {"an M-SEARCH", "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\n\r\n", false, SsdpNotify::Kind::Alive, 0, ""},
        {"USN without uuid", "NOTIFY * HTTP/1.1\r\nNT: x\r\nNTS: ssdp:byebye\r\nUSN: urn:x\r\n\r\n", false,
         SsdpNotify::Kind::Alive, 0, ""},
        {"no NT", "NOTIFY * HTTP/1.1\r\nNTS: ssdp:byebye\r\nUSN: uuid:a\r\n\r\n", false, SsdpNotify::Kind::Alive, 0, ""},
        {"headers after the blank line are body", "NOTIFY * HTTP/1.1\r\nNT: x\r\nUSN: uuid:a\r\n\r\nNTS: ssdp:byebye\r\n",
         false, SsdpNotify::Kind::Alive, 0, ""},
        {"empty", "", false, SsdpNotify::Kind::Alive, 0, ""},
    };
    // ASSERT_EQ returns from the whole test at the first wrong accept or reject, because a field
    // check on a missing value would be meaningless; every accepted datagram must also yield a
    // non-empty uuid.
    for (const Case& c : cases) {
        const auto n = readSsdpNotify(c.datagram);
        ASSERT_EQ(n.has_value(), c.read) << c.what;
        if (!n) continue;
        EXPECT_EQ(n->kind, c.kind) << c.what;
        EXPECT_EQ(n->maxAgeSeconds, c.maxAge) << c.what;
        EXPECT_EQ(n->location, c.location) << c.what;
        EXPECT_FALSE(n->uuid.empty()) << c.what;
    }
    // The uuid is the USN text between "uuid:" and "::", without the service type that follows.
    EXPECT_EQ(readSsdpNotify(notify("ssdp:byebye", ""))->uuid, "5c1f4a2e-7b3d");
}

// Deadlines are the apply time plus max-age: alive at 0 holds until 100, and renewed at 50 it
// holds until 150. expire(149) keeps it and expire(150) drops it, so a deadline equal to the given
// time already counts as passed.
TEST(LiveDevices, AppearRenewExpireByebyeAndReturn) {
    LiveDevices live;
    // Not const, because its location is changed near the end to show that a returning device is
    // stored with its new address.
    SsdpNotify alive = *readSsdpNotify(
        notify("ssdp:alive", "LOCATION: http://10.0.0.2/d.xml\r\nCACHE-CONTROL: max-age=100\r\n"));
    const SsdpNotify bye = *readSsdpNotify(notify("ssdp:byebye", ""));
    using C = LiveDevices::Change;
    EXPECT_EQ(live.apply(alive, 0), C::Appeared);
    EXPECT_EQ(live.apply(alive, 50), C::Renewed);  // now holds until 150
    EXPECT_TRUE(live.expire(149).empty());
    EXPECT_EQ(live.expire(150), std::vector<std::string>{"5c1f4a2e-7b3d"});
    EXPECT_FALSE(live.present("5c1f4a2e-7b3d"));
    EXPECT_TRUE(live.expire(500).empty()) << "gone once, told once";
    EXPECT_EQ(live.apply(alive, 600), C::Appeared) << "back on its next alive";
    EXPECT_EQ(live.location("5c1f4a2e-7b3d"), "http://10.0.0.2/d.xml");
    EXPECT_EQ(live.apply(bye, 601), C::Gone);
    // A byebye for a device that is not present reports None rather than Gone.
    EXPECT_EQ(live.apply(bye, 602), C::None);
    EXPECT_TRUE(live.expire(10000).empty()) << "a device said goodbye does not expire again";
    alive.location = "http://10.0.0.2:8080/d.xml";  // restarted on another port
    EXPECT_EQ(live.apply(alive, 700), C::Appeared);
    EXPECT_EQ(live.location("5c1f4a2e-7b3d"), "http://10.0.0.2:8080/d.xml");
}
