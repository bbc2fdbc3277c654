#include <gtest/gtest.h>

#include "discovery/description.h"
#include "http/answer_reader.h"
#include "support/fixtures.h"

TEST(DescriptionRequests, AreByteForByte) {
    EXPECT_EQ(descriptionRequest("/description.xml", "192.168.77.2:49494"),
              "GET /description.xml HTTP/1.1\r\nHost: 192.168.77.2:49494\r\nContent-Type: "
              "text/xml; charset=\"utf-8\"\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(iconRequest("/upnp/grender-64x64.png", "192.168.77.2:49494"),
              "GET /upnp/grender-64x64.png HTTP/1.1\r\nHost: 192.168.77.2:49494\r\nContent-Length: "
              "0\r\n\r\n");
}

TEST(DescriptionFields, CapturedRendererDescription) {
    const std::string response = readFixture("upnp/gmediarender-description-response.bin");
    ASSERT_EQ(response.size(), 2358u);
    HttpAnswerReader answer;
    ASSERT_EQ(answer.feed(response), HttpAnswerReader::State::Complete);
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.header("Content-Length"), "2049");
    EXPECT_TRUE(answer.connectionEnds());  // CONNECTION: close
    const std::string& body = answer.body();
    EXPECT_EQ(body.size(), 2049u);
    EXPECT_EQ(body.substr(0, 5), "<?xml");

    const DescriptionFields f = extractDescriptionFields(body);
    EXPECT_EQ(f.controlPath, "/upnp/control/rendertransport1");
    EXPECT_EQ(f.friendlyName, "Living Room");
    EXPECT_TRUE(f.hasIcon);
    EXPECT_EQ(f.iconPath, "/upnp/grender-64x64.png");
}

TEST(DescriptionFields, MarkerSearchTable) {
    const std::string avt =
        "<service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>";
    struct {
        const char* what;
        std::string doc;
        const char* control;  // nullptr: absent
        const char* icon;
        const char* name;
    } cases[] = {
        {"relative control URL gets a slash",
         "<friendlyName>TV</friendlyName>" + avt +
             "<controlURL>upnp/control/AVTransport1</controlURL>",
         "/upnp/control/AVTransport1", nullptr, "TV"},
        {"absolute control URL gives its path",
         avt + "<controlURL>http://1.2.3.4:52235/upnp/control/AVTransport1</controlURL>",
         "/upnp/control/AVTransport1", nullptr, nullptr},
        {"absolute URL without a path", avt + "<controlURL>HTTP://1.2.3.4:80</controlURL>", "/",
         nullptr, nullptr},
        {"blanks and line breaks around the URL (pretty-printed)",
         avt + "<controlURL>\n      /avt?x=1\r\n    </controlURL><icon><url> i.png\t</url>", "/avt?x=1",
         "/i.png", nullptr},
        {"a line break inside would add lines of the sender's to the request",
         avt + "<controlURL>/c HTTP/1.1\r\nHost: a\r\n\r\nDELETE /x</controlURL>"
               "<icon><url>/i.png\rX: y</url>",
         nullptr, nullptr, nullptr},
        {"a blank inside would end the request target", avt + "<controlURL>/a b</controlURL>",
         nullptr, nullptr, nullptr},
        {"the control URL after the AVTransport type, not an earlier service's",
         "<controlURL>/rc</controlURL>" + avt + "<controlURL>/avt</controlURL>", "/avt", nullptr,
         nullptr},
        {"no AVTransport:1, no control path", "<controlURL>/rc</controlURL>", nullptr, nullptr,
         nullptr},
        {"closing tag missing", avt + "<controlURL>/avt", nullptr, nullptr, nullptr},
        {"closing tag before the opening one", avt + "</controlURL><controlURL>/x", nullptr,
         nullptr, nullptr},
        {"first icon, relative",
         "<icon><url>icons/a.png</url></icon><icon><url>/b.png</url></icon>", nullptr,
         "/icons/a.png", nullptr},
        {"a url before <icon> is not the icon", "<url>/x</url><icon><url>/i.png</url></icon>",
         nullptr, "/i.png", nullptr},
        {"icon without url", "<icon><mimetype>image/png</mimetype></icon>", nullptr, nullptr,
         nullptr},
        {"root device name wins",
         "<friendlyName>Root</friendlyName><device><friendlyName>Sub</friendlyName>", nullptr,
         nullptr, "Root"},
        {"name long in bytes is cut at a character",
         "<friendlyName>" + std::string(46, 'a') + "\xc3\xa9xyz</friendlyName>", nullptr, nullptr,
         nullptr},
    };
    for (const auto& c : cases) {
        const DescriptionFields f = extractDescriptionFields(c.doc);
        EXPECT_EQ(f.hasControlPath, c.control != nullptr) << c.what;
        if (c.control) {
            EXPECT_EQ(f.controlPath, c.control) << c.what;
        }
        EXPECT_EQ(f.hasIcon, c.icon != nullptr) << c.what;
        if (c.icon) {
            EXPECT_EQ(f.iconPath, c.icon) << c.what;
        }
        if (c.name) {
            EXPECT_EQ(f.friendlyName, c.name) << c.what;
        }
    }
    // 46 'a' and a two-byte character would need 48 bytes: the character goes whole.
    const auto cut = extractDescriptionFields(cases[14].doc);
    EXPECT_EQ(cut.friendlyName, std::string(46, 'a'));
}

// Renderers with long request paths: the path is requested as the renderer named it.
TEST(DescriptionFields, LongControlPathsAreKeptWhole) {
    const std::string windowsStyle =
        "/upnphost/udhisapi.dll?control=uuid:0f3b4c2e-8f6e-4a51-9d0c-2b7e6a1f9c33+urn:upnp-org:"
        "serviceId:AVTransport";
    const std::string doc = "AVTransport:1<controlURL>" + windowsStyle + "</controlURL>";
    EXPECT_EQ(extractDescriptionFields(doc).controlPath, windowsStyle);
    const std::string huge = "AVTransport:1<controlURL>/" + std::string(MAX_URL_PATH_BYTES, 'c') +
                             "</controlURL>";
    EXPECT_FALSE(extractDescriptionFields(huge).hasControlPath);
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
    for (const auto& c : cases) {
        const HostAndPort h = splitHostPort(c.in);
        EXPECT_EQ(h.address, c.address) << c.in;
        EXPECT_EQ(h.port, c.port) << c.in;
    }
}
