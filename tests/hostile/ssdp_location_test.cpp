// CTest label: threads
#include <gtest/gtest.h>

#include <string>

#include "discovery/description.h"
#include "discovery/ssdp.h"

// A LOCATION line that carries control characters inside its URL: whatever follows a lone
// line break or a NUL must not reach the description request, where it would become header
// lines of the sender's choosing.
TEST(HostileSsdp, ControlCharactersEndTheLocationUrl) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:service:AVTransport:1\r\nLOCATION: ";
    struct Case {
        std::string url;  // up to the CRLF of the LOCATION line
        std::string hostPort, path;
    } cases[] = {
        {"http://10.0.0.5:80/d.xml\nX-Injected: 1", "10.0.0.5:80", "/d.xml"},
        {"http://10.0.0.5:80/d.xml\rX-Injected: 1", "10.0.0.5:80", "/d.xml"},
        {std::string("http://10.0.0.5:80/d.xml\0/more", 31), "10.0.0.5:80", "/d.xml"},
        {"http://10.0.0.5:80\n/d.xml", "10.0.0.5:80", "/"},
        {"http://10.0.0.5:80/a?b=1&c=2#f", "10.0.0.5:80", "/a?b=1&c=2#f"},
    };
    for (const Case& c : cases) {
        const std::string datagram = head + c.url + "\r\nUSN: uuid:1\r\n\r\n";
        const auto got = readSsdpDatagram(datagram.data(), datagram.size());
        ASSERT_TRUE(got) << c.url;
        EXPECT_EQ(got->hostPort, c.hostPort) << c.url;
        EXPECT_EQ(got->descriptionPath, c.path) << c.url;
        const std::string request = descriptionRequest(got->descriptionPath, got->hostPort);
        EXPECT_EQ(request.find("X-Injected"), std::string::npos);
        EXPECT_EQ(request.find("\r\n\r\n"), request.size() - 4);
    }
    // A URL cut so short that no host is left is no renderer.
    const std::string bare = head + "http:\n//10.0.0.5/d.xml\r\n\r\n";
    EXPECT_FALSE(readSsdpDatagram(bare.data(), bare.size()));
}
