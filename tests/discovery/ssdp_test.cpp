/*
 * Tests the SSDP search side: the exact M-SEARCH bytes sent, readSsdpDatagram turning a reply or
 * announcement into a host:port and description path, and LastSeen, which drops an immediate
 * repeat of one device. readSsdpDatagram takes a pointer and a byte count, so the tests also check
 * that bytes past that count are never read. A captured reply fixture and a table of synthetic
 * datagrams cover the accepted and rejected shapes.
 */
#include <gtest/gtest.h>

#include "discovery/ssdp.h"
#include "support/fixtures.h"

TEST(MsearchRequest, IsTheExact126ByteSearch) {
    const std::string expected =
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX:3\r\n"
        "ST:urn:schemas-upnp-org:service:AVTransport:1\r\n\r\n";
    EXPECT_EQ(MSEARCH_REQUEST.size(), 126u);
    EXPECT_EQ(std::string(MSEARCH_REQUEST), expected);
}

TEST(SsdpDatagram, CapturedLibupnpReplyYieldsItsLocationNotTheOptUrl) {
    const std::string reply = readFixture("upnp/gmediarender-msearch-reply.bin");
    // The captured reply is 473 bytes; checking the size first catches a fixture whose CRLF line
    // ends were rewritten, which would change what the parser sees.
    ASSERT_EQ(reply.size(), 473u);
    const auto location = readSsdpDatagram(reply.data(), reply.size());
    ASSERT_TRUE(location);
    EXPECT_EQ(location->hostPort, "192.168.77.2:49494");
    EXPECT_EQ(location->descriptionPath, "/description.xml");

    // The same headers with OPT moved before LOCATION: still the LOCATION's host.
    std::string reordered = reply;
    // The OPT line carries a URL of its own; moving it in front of LOCATION shows the host is
    // taken from the LOCATION header and not from the first URL in the datagram.
    const auto opt = reordered.find("OPT: ");
    // The + 2 takes the CRLF along, so the moved line keeps its line end and the header after the
    // removed one stays intact.
    const auto optEnd = reordered.find("\r\n", opt) + 2;
    const std::string optLine = reordered.substr(opt, optEnd - opt);
    reordered.erase(opt, optLine.size());
    reordered.insert(reordered.find("LOCATION"), optLine);
    const auto again = readSsdpDatagram(reordered.data(), reordered.size());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->hostPort, "192.168.77.2:49494");
}

// The rows show the acceptance rules: the datagram must name AVTransport in that letter case, the
// header must be exactly LOCATION in any case, its value must end with a line end, only http is
// taken, a missing path becomes "/", and a host of 40 characters does not fit the record.
TEST(SsdpDatagram, ReplyHandlingTable) {
    const std::string st = "ST: urn:schemas-upnp-org:service:AVTransport:1\r\n";
    struct {
        const char* what;
        std::string datagram;
        bool yields;
        const char* hostPort;
        const char* path;
    } cases[] = {
        {"plain reply",
         "HTTP/1.1 200 OK\r\n" + st + "LOCATION: http://10.0.0.5:8080/dd.xml\r\n\r\n", true,
         "10.0.0.5:8080", "/dd.xml"},
        {"header name in any case, no blank",
         "HTTP/1.1 200 OK\r\n" + st + "Location:http://10.0.0.5:1/a\r\n", true, "10.0.0.5:1", "/a"},
        {"NOTIFY announcement",
         "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: "
         "urn:schemas-upnp-org:service:AVTransport:1\r\nNTS: ssdp:alive\r\nLocation: "
         "http://192.168.1.9:49152/desc.xml\r\n\r\n",
         true, "192.168.1.9:49152", "/desc.xml"},
        {"query and fragment stay in the path",
         "HTTP/1.1 200 OK\r\n" + st + "LOCATION: http://1.2.3.4:80/d.xml?x=1&y=2#f\r\n\r\n", true,
         "1.2.3.4:80", "/d.xml?x=1&y=2#f"},
        {"no path: the root", "HTTP/1.1 200 OK\r\n" + st + "LOCATION: http://1.2.3.4:80\r\n\r\n",
         true, "1.2.3.4:80", "/"},
        {"another service is ignored even with a LOCATION",
         "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:service:ContentDirectory:1\r\nLOCATION: "
         "http://1.2.3.4:80/d.xml\r\n\r\n",
         false, "", ""},
        {"our own M-SEARCH heard by the listener", std::string(MSEARCH_REQUEST), false, "", ""},
        {"case matters for AVTransport",
         "HTTP/1.1 200 OK\r\nST: avtransport\r\nLOCATION: http://1.2.3.4:80/d\r\n\r\n", false, "",
         ""},
        {"LOCATION without a line end",
         "HTTP/1.1 200 OK\r\n" + st + "LOCATION: http://1.2.3.4:80/d", false, "", ""},
        {"https leaves an empty host",
         "HTTP/1.1 200 OK\r\n" + st + "LOCATION: https://1.2.3.4:443/d.xml\r\n\r\n", false, "", ""},
        {"no LOCATION header, only another URL",
         "HTTP/1.1 200 OK\r\n" + st + "OPT: \"http://schemas.upnp.org/upnp/1/0/\"; ns=01\r\n\r\n",
         false, "", ""},
        {"a header merely ending in LOCATION is not it",
         "HTTP/1.1 200 OK\r\n" + st +
             "X-LOCATION: http://6.6.6.6:1/x\r\nLOCATION: http://1.2.3.4:5/d\r\n\r\n",
         true, "1.2.3.4:5", "/d"},
        {"host too long for the record",
         "HTTP/1.1 200 OK\r\n" + st + "LOCATION: http://" + std::string(40, 'h') + ":1/d\r\n\r\n",
         false, "", ""},
    };
    // Each row gives whether a location comes back and, if so, the exact host:port and path it
    // must hold.
    for (const auto& c : cases) {
        const auto got = readSsdpDatagram(c.datagram.data(), c.datagram.size());
        ASSERT_EQ(got.has_value(), c.yields) << c.what;
        if (got) {
            EXPECT_EQ(got->hostPort, c.hostPort) << c.what;
            EXPECT_EQ(got->descriptionPath, c.path) << c.what;
        }
    }
}

// Here ST is just "AVTransport", which is still accepted, so only the byte count decides the
// outcome.
TEST(SsdpDatagram, ReadsOnlyTheBytesReceived) {
    // The LOCATION's line end lies just past n: without it the datagram is ignored.
    const std::string d =
        "HTTP/1.1 200 OK\r\nST: AVTransport\r\nLOCATION: http://1.2.3.4:5/d\r\n\r\n";
    // find gives the offset of "/d", and + 2 stops the count just before its "\r\n", so the
    // LOCATION line has no line end within n and is rejected; n + 2 takes the CRLF in and the same
    // bytes are accepted.
    const std::size_t n = d.find("/d\r\n") + 2;
    EXPECT_FALSE(readSsdpDatagram(d.data(), n));
    EXPECT_TRUE(readSsdpDatagram(d.data(), n + 2));
    // Bytes after n that would complete "AVTransport" do not count either.
    const std::string cut = "LOCATION: http://1.2.3.4:5/d\r\nST: AVTrans";
    const std::string whole = cut + "port\r\n";
    // The buffer holds the full "AVTransport" only past cut.size(), so a reader that ran past the
    // count would wrongly accept it.
    EXPECT_FALSE(readSsdpDatagram(whole.data(), cut.size()));
}

TEST(LastSeen, RemembersTheLastDeviceWhole) {
    LastSeen seen;
    EXPECT_FALSE(seen.seenOrRemember("192.168.1.2:8080"));
    EXPECT_TRUE(seen.seenOrRemember("192.168.1.2:8080"));  // the same renderer twice in a row
    // Another renderer on the same machine, answering right after the first: a part of the
    // last text is another device, and it alternates with the first without being lost.
    EXPECT_FALSE(seen.seenOrRemember("192.168.1.2:80"));
    EXPECT_FALSE(seen.seenOrRemember("192.168.1.2:8080"));
    EXPECT_FALSE(seen.seenOrRemember("192.168.1.2:80"));
    EXPECT_FALSE(seen.seenOrRemember("168.1.2:8080"));
    EXPECT_FALSE(seen.seenOrRemember("10.0.0.1:1"));
    EXPECT_FALSE(seen.seenOrRemember("192.168.1.2:8080"));  // only the last is remembered
    EXPECT_EQ(seen.text(), "192.168.1.2:8080");
    // An empty text returns true, as if already seen, and leaves the remembered text as it was.
    EXPECT_TRUE(seen.seenOrRemember(""));  // an empty text names no device to list
    EXPECT_EQ(seen.text(), "192.168.1.2:8080");
}
