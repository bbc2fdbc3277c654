/*
 * Checks the exact request texts for a description and an icon, then how extractDescriptionFields
 * and resolveUrl turn a device description into control, rendering, connection-manager and icon
 * targets and a friendly name. A captured renderer reply goes through HttpAnswerReader first to
 * get its body. After that, documents built from the small service helpers test several things:
 * matching by service type, resolving URLs against URLBase or the description's own location,
 * searching for markers, decoding XML entities and enforcing the path length bound. Each table row
 * carries a label that is streamed into every failed expectation, so a failure names its row.
 */
#include <gtest/gtest.h>

#include "discovery/description.h"
#include "http/answer_reader.h"
#include "support/fixtures.h"

// Both requests are compared as whole strings, so any change to header order, spacing or line
// endings fails. Only the description request carries a Content-Type; both end with Content-Length
// 0 and an empty body.
TEST(DescriptionRequests, AreByteForByte) {
    EXPECT_EQ(descriptionRequest("/description.xml", "192.168.77.2:49494"),
              "GET /description.xml HTTP/1.1\r\nHost: 192.168.77.2:49494\r\nContent-Type: "
              "text/xml; charset=\"utf-8\"\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(iconRequest("/upnp/grender-64x64.png", "192.168.77.2:49494"),
              "GET /upnp/grender-64x64.png HTTP/1.1\r\nHost: 192.168.77.2:49494\r\nContent-Length: "
              "0\r\n\r\n");
}

namespace {

// Where the tests' descriptions are found: as a LOCATION header names them.
const UrlTarget kLocation{"192.168.1.20:49152", "/dev/desc.xml"};

// Builds a minimal <service> element holding only serviceType and controlURL, with no blanks
// between the tags. The type and path are pasted in unescaped, so a case can feed raw,
// blank-padded or hostile text.
std::string service(const std::string& type, const std::string& control) {
    return "<service><serviceType>" + type + "</serviceType><controlURL>" + control +
           "</controlURL></service>";
}

// For example, avTransport(2, "/avt2") gives a service of type
// urn:schemas-upnp-org:service:AVTransport:2 whose controlURL is /avt2.
std::string avTransport(int version, const std::string& control) {
    return service("urn:schemas-upnp-org:service:AVTransport:" + std::to_string(version), control);
}

// The control path, or "-" when there is none.
std::string pathOr(const std::optional<UrlTarget>& t) {
    // Lets the tables compare an optional target as plain text, with "-" standing for absent. A
    // present target with an empty path would compare as "", not "-".
    return t ? t->path : "-";
}

}  // namespace

// Takes a captured 2358-byte HTTP reply through the answer reader, then extracts the fields from
// its 2049-byte body.
TEST(DescriptionFields, CapturedRendererDescription) {
    const std::string response = readFixture("upnp/gmediarender-description-response.bin");
    // The size check confirms the fixture is the expected capture before any later expectation
    // relies on its content.
    ASSERT_EQ(response.size(), 2358u);
    HttpAnswerReader answer;
    // The whole reply is fed in one call, and one call must be enough to reach Complete.
    ASSERT_EQ(answer.feed(response), HttpAnswerReader::State::Complete);
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.header("Content-Length"), "2049");
    EXPECT_TRUE(answer.connectionEnds());  // CONNECTION: close
    const std::string& body = answer.body();
    EXPECT_EQ(body.size(), 2049u);
    EXPECT_EQ(body.substr(0, 5), "<?xml");

    // Its URLBase names the address it was fetched from.
    const UrlTarget location{"192.168.77.2:49494", "/description.xml"};
    // The location only matters for relative URLs without a URLBase; here the body's URLBase names
    // this same host and port, so each target carries it.
    const DescriptionFields f = extractDescriptionFields(body, location);
    EXPECT_EQ(f.control, (UrlTarget{"192.168.77.2:49494", "/upnp/control/rendertransport1"}));
    EXPECT_EQ(f.renderingControl, (UrlTarget{"192.168.77.2:49494", "/upnp/control/rendercontrol1"}));
    EXPECT_EQ(f.connectionManager,
              (UrlTarget{"192.168.77.2:49494", "/upnp/control/renderconnmgr1"}));
    EXPECT_EQ(f.friendlyName, "Living Room");
    EXPECT_EQ(f.icon, (UrlTarget{"192.168.77.2:49494", "/upnp/grender-64x64.png"}));
}

// The AVTransport, RenderingControl and ConnectionManager services of any version, found by the service type of
// a <service> element and nothing else.
TEST(DescriptionFields, ServicesByTypeOfAnyVersion) {
    // Shared RenderingControl:2 service, placed before or after the AVTransport in different rows
    // to show that order does not matter.
    const std::string rc2 = service("urn:schemas-upnp-org:service:RenderingControl:2", "/rc2");
    struct {
        const char* what;
        std::string doc;
        const char* control;    // "-": absent
        const char* rendering;  // "-": absent
        // Defaults to "-", so rows that give only four values expect no ConnectionManager.
        const char* manager = "-";
    } cases[] = {
        {"AVTransport:1", avTransport(1, "/avt1"), "/avt1", "-"},
        {"AVTransport:2 with RenderingControl:2", avTransport(2, "/avt2") + rc2, "/avt2", "/rc2"},
        {"AVTransport:3, RenderingControl first", rc2 + avTransport(3, "/avt3"), "/avt3", "/rc2"},
        {"'AVTransport:1' in a text elsewhere, the service is version 2",
         "<modelDescription>Supports AVTransport:1</modelDescription><controlURL>/nope</controlURL>" +
             service("urn:schemas-upnp-org:service:ConnectionManager:1", "/cm") +
             avTransport(2, "/avt2"),
         "/avt2", "-", "/cm"},
        {"ConnectionManager:2 with a relative URL, beside RenderingControl:2",
         service("urn:schemas-upnp-org:service:ConnectionManager:2", "cm/control") + rc2 +
             avTransport(1, "/avt"),
         "/avt", "/rc2", "/dev/cm/control"},
        {"the first usable ConnectionManager of two",
         service("urn:schemas-upnp-org:service:ConnectionManager:1", "") +
             service("urn:schemas-upnp-org:service:ConnectionManager:3", "/cm3") +
             service("urn:schemas-upnp-org:service:ConnectionManagerX:1", "/cmx"),
         "-", "-", "/cm3"},
        {"a serviceType outside a <service> element counts for nothing",
         "<serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>"
         "<controlURL>/loose</controlURL>",
         "-", "-"},
        {"other services' types that begin alike",
         service("urn:schemas-upnp-org:service:AVTransportX:1", "/x") +
             service("urn:schemas-upnp-org:service:AVTransport:", "/y") +
             service("urn:schemas-upnp-org:service:AVTransport:1a", "/z") +
             service("urn:schemas-example-com:service:AVTransport:1", "/w"),
         "-", "-"},
        {"blanks around the service type (pretty-printed)",
         service("\n  urn:schemas-upnp-org:service:AVTransport:1\n", "/avt"), "/avt", "-"},
        {"the first AVTransport with a usable control URL",
         avTransport(1, "/a b") + avTransport(1, "/second"), "/second", "-"},
        {"the first of two usable ones", avTransport(1, "/first") + avTransport(2, "/second"),
         "/first", "-"},
        {"a service without its closing tag", "<service><serviceType>urn:schemas-upnp-org:service:"
                                              "AVTransport:1</serviceType><controlURL>/c</controlURL>",
         "-", "-"},
        {"no controlURL inside the service element",
         "<service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>"
         "</service><controlURL>/after</controlURL>",
         "-", "-"},
    };
    for (const auto& c : cases) {
        // Every row resolves against kLocation. A relative controlURL such as cm/control becomes
        // /dev/cm/control: the directory of /dev/desc.xml joined with the reference.
        const DescriptionFields f = extractDescriptionFields(c.doc, kLocation);
        EXPECT_EQ(pathOr(f.control), c.control) << c.what;
        EXPECT_EQ(pathOr(f.renderingControl), c.rendering) << c.what;
        EXPECT_EQ(pathOr(f.connectionManager), c.manager) << c.what;
    }
}

// The URLs of a description resolve against its URLBase when it has one, else against the
// description's own URL; absolute ones name their own host unless it is the description's.
TEST(DescriptionFields, UrlsResolveAgainstUrlBaseOrTheDescription) {
    // One AVTransport:1 service per row, with head placed before it so a URLBase always precedes
    // the services.
    struct {
        const char* what;
        std::string head;  // what comes before the services
        std::string control;
        UrlTarget expected;
    } cases[] = {
        {"relative, no URLBase: the description's directory", "", "AVTransport/control",
         {"192.168.1.20:49152", "/dev/AVTransport/control"}},
        {"relative with a colon in its first segment", "", "_urn:schemas-upnp-org:service:AVT_control",
         {"192.168.1.20:49152", "/dev/_urn:schemas-upnp-org:service:AVT_control"}},
        {"absolute path", "", "/upnp/avt", {"192.168.1.20:49152", "/upnp/avt"}},
        {"relative against URLBase", "<URLBase>http://192.168.1.20:49152/base/</URLBase>", "avt",
         {"192.168.1.20:49152", "/base/avt"}},
        {"URLBase without a path", "<URLBase>http://192.168.1.20:49152</URLBase>", "avt",
         {"192.168.1.20:49152", "/avt"}},
        {"URLBase on another port", "<URLBase>http://192.168.1.20:8080/</URLBase>", "avt/c",
         {"192.168.1.20:8080", "/avt/c"}},
        {"an unusable URLBase is passed over", "<URLBase>https://192.168.1.20/x/</URLBase>", "avt",
         {"192.168.1.20:49152", "/dev/avt"}},
        {"absolute URL on the description's host and port: its path", "",
         "http://192.168.1.20:49152/upnp/avt", {"192.168.1.20:49152", "/upnp/avt"}},
        {"absolute URL on another port", "", "http://192.168.1.20:7000/avt",
         {"192.168.1.20:7000", "/avt"}},
        {"absolute URL on another host", "", "http://192.168.1.21:49152/avt?x=1",
         {"192.168.1.21:49152", "/avt?x=1"}},
    };
    for (const auto& c : cases) {
        const DescriptionFields f =
            extractDescriptionFields(c.head + avTransport(1, c.control), kLocation);
        // ASSERT ends the test at the first row without a control target, so the dereference below
        // never touches an empty optional.
        ASSERT_TRUE(f.control) << c.what;
        EXPECT_EQ(*f.control, c.expected) << c.what;
    }
    // The icon resolves the same way.
    const DescriptionFields icon = extractDescriptionFields(
        "<URLBase>http://192.168.1.20:49152/b/</URLBase><icon><url>../i.png</url></icon>",
        kLocation);
    // Against the URLBase path /b/, the reference ../i.png climbs out of b and gives /i.png.
    EXPECT_EQ(icon.icon, (UrlTarget{"192.168.1.20:49152", "/i.png"}));
}

// The base path carries a query, ?v=2. Relative references join the directory /dev/ and drop that
// query. A lone "?q" keeps /dev/desc.xml and replaces only the query. Dot segments are removed,
// and ".." never climbs above the root. Fragments and surrounding blanks are stripped, while a
// query is kept byte for byte.
TEST(ResolveUrl, ReferenceTable) {
    const UrlTarget base{"10.0.0.5:80", "/dev/desc.xml?v=2"};
    struct {
        const char* reference;
        // Rows with nullptr expect resolveUrl to return nothing at all, for example on a blank, a
        // CR/LF, https, userinfo, an empty host or a port outside 0..65535.
        const char* hostPort;  // nullptr: absent
        const char* path;
    } cases[] = {
        {"AVTransport/control", "10.0.0.5:80", "/dev/AVTransport/control"},
        {"./a", "10.0.0.5:80", "/dev/a"},
        {"../x", "10.0.0.5:80", "/x"},
        {"../../../x", "10.0.0.5:80", "/x"},
        {"a/./b/../c", "10.0.0.5:80", "/dev/a/c"},
        {"a/..", "10.0.0.5:80", "/dev/"},
        {"/abs", "10.0.0.5:80", "/abs"},
        {"/a/../b", "10.0.0.5:80", "/b"},
        {"c?x=1&y=a/../b", "10.0.0.5:80", "/dev/c?x=1&y=a/../b"},  // a query is kept as it is
        {"?q", "10.0.0.5:80", "/dev/desc.xml?q"},
        {"c#frag", "10.0.0.5:80", "/dev/c"},
        {"  \r\n c \t", "10.0.0.5:80", "/dev/c"},
        {"http://10.0.0.5/p", "10.0.0.5:80", "/p"},  // port 80 is the base's
        {"HTTP://10.0.0.5:80", "10.0.0.5:80", "/"},
        {"http://10.0.0.5:80?x", "10.0.0.5:80", "/?x"},
        {"http://10.0.0.9:8000/p", "10.0.0.9:8000", "/p"},
        {"http://10.0.0.9/p", "10.0.0.9", "/p"},
        {"http://10.0.0.9:/p", "10.0.0.9", "/p"},
        {"//10.0.0.9:81/p/../q", "10.0.0.9:81", "/q"},
        {"", nullptr, nullptr},
        {"#only", nullptr, nullptr},
        {"/a b", nullptr, nullptr},
        {"/c HTTP/1.1\r\nHost: a", nullptr, nullptr},
        {"https://10.0.0.5/p", nullptr, nullptr},
        {"http:///p", nullptr, nullptr},
        {"http://user@10.0.0.9/p", nullptr, nullptr},
        {"http://10.0.0.9:80x/p", nullptr, nullptr},
        {"http://10.0.0.9:65536/p", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<UrlTarget> t = resolveUrl(c.reference, base);
        // ASSERT here stops the test at the first row whose presence differs, so the dereferences
        // below only run on present results.
        ASSERT_EQ(t.has_value(), c.hostPort != nullptr) << c.reference;
        if (!t) continue;
        EXPECT_EQ(t->hostPort, c.hostPort) << c.reference;
        EXPECT_EQ(t->path, c.path) << c.reference;
    }
    // A base path without a directory, as a LOCATION of "http://host:port" gives it.
    EXPECT_EQ(resolveUrl("_urn:x_control", {"h:1", "/desc.xml"})->path, "/_urn:x_control");
    // An empty base path acts as the root, so "x" resolves to /x.
    EXPECT_EQ(resolveUrl("x", {"h:1", ""})->path, "/x");
}

// Tests the tag-pair search for controlURL, icon url and friendlyName: blanks are trimmed, line
// breaks inside a URL are refused, tags must come in order, only the first icon counts, the root
// device's name wins, and entities are decoded.
TEST(DescriptionFields, MarkerSearchTable) {
    // Opens a service and gives its type but leaves it open, so each row can append its own
    // controlURL before end closes it.
    const std::string avt =
        "<service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>";
    const std::string end = "</service>";
    struct {
        const char* what;
        std::string doc;
        // For control and icon, nullptr means the row expects that target to be absent. For name
        // it means the name is not checked at all (see the check inside the loop).
        const char* control;  // nullptr: absent
        const char* icon;
        const char* name;
    } cases[] = {
        {"blanks and line breaks around the URL (pretty-printed)",
         avt + "<controlURL>\n      /avt?x=1\r\n    </controlURL>" + end + "<icon><url> i.png\t</url>",
         "/avt?x=1", "/dev/i.png", nullptr},
        {"a line break inside would add lines of the sender's to the request",
         avt + "<controlURL>/c HTTP/1.1\r\nHost: a\r\n\r\nDELETE /x</controlURL>" + end +
             "<icon><url>/i.png\rX: y</url>",
         nullptr, nullptr, nullptr},
        {"closing tag missing", avt + "<controlURL>/avt" + end, nullptr, nullptr, nullptr},
        {"closing tag before the opening one", avt + "</controlURL><controlURL>/x" + end, nullptr,
         nullptr, nullptr},
        {"first icon", "<icon><url>icons/a.png</url></icon><icon><url>/b.png</url></icon>",
         nullptr, "/dev/icons/a.png", nullptr},
        {"a url before <icon> is not the icon", "<url>/x</url><icon><url>/i.png</url></icon>",
         nullptr, "/i.png", nullptr},
        {"icon without url", "<icon><mimetype>image/png</mimetype></icon>", nullptr, nullptr,
         nullptr},
        {"root device name wins",
         "<friendlyName>Root</friendlyName><device><friendlyName>Sub</friendlyName>", nullptr,
         nullptr, "Root"},
        {"a long name is cut before the character that crosses the bound",
         "<friendlyName>" + std::string(255, 'a') + "\xc3\xa9xyz</friendlyName>", nullptr, nullptr,
         nullptr},
        {"names and URLs are XML text: entities are decoded",
         avt + "<controlURL>/avt?a=1&amp;b=2</controlURL>" + end +
             "<icon><url>/i.png?s=64&amp;t=png</url></icon>"
             "<friendlyName>Tom &amp; Jerry&#39;s &lt;TV&gt; &#x5BA2;</friendlyName>",
         "/avt?a=1&b=2", "/i.png?s=64&t=png", "Tom & Jerry's <TV> \xe5\xae\xa2"},
        {"a name is one line: raw and decoded control characters become blanks",
         "<friendlyName>&quot;Den&quot;&#10;TV\tone\x7f</friendlyName>", nullptr, nullptr,
         "\"Den\" TV one "},
        {"a decoded line break is still refused",
         avt + "<controlURL>/c&#13;&#10;X: y</controlURL>" + end, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const DescriptionFields f = extractDescriptionFields(c.doc, kLocation);
        EXPECT_EQ(pathOr(f.control), c.control ? c.control : "-") << c.what;
        EXPECT_EQ(pathOr(f.icon), c.icon ? c.icon : "-") << c.what;
        // The name is checked only when the row gives one. The long-name row's expected value is
        // checked after the loop instead.
        if (c.name) {
            EXPECT_EQ(f.friendlyName, c.name) << c.what;
        }
    }
    // cases[8] is the long-name row: 255 'a' followed by the two-byte UTF-8 é and xyz. The name
    // keeps exactly the 255 'a' and drops the character that would cross the bound, together with
    // everything after it. Reordering the table breaks this index.
    EXPECT_EQ(extractDescriptionFields(cases[8].doc, kLocation).friendlyName,
              std::string(255, 'a'));
}

// Renderers with long request paths: the path is requested as the renderer named it.
TEST(DescriptionFields, LongControlPathsAreKeptWhole) {
    // A long path with a query and colons, kept exactly as the renderer wrote it.
    const std::string windowsStyle =
        "/upnphost/udhisapi.dll?control=uuid:0f3b4c2e-8f6e-4a51-9d0c-2b7e6a1f9c33+urn:upnp-org:"
        "serviceId:AVTransport";
    EXPECT_EQ(pathOr(extractDescriptionFields(avTransport(1, windowsStyle), kLocation).control),
              windowsStyle);
    // "/" plus MAX_URL_PATH_BYTES characters is one byte over the bound, so no control target is
    // given.
    const std::string huge = avTransport(1, "/" + std::string(MAX_URL_PATH_BYTES, 'c'));
    EXPECT_FALSE(extractDescriptionFields(huge, kLocation).control);
    // Merged with the base's directory it may grow past the bound too.
    const std::string nearly = avTransport(1, std::string(MAX_URL_PATH_BYTES - 3, 'c'));
    EXPECT_FALSE(extractDescriptionFields(nearly, kLocation).control);
}
