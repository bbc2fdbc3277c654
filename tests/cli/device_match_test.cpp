#include "cli/device_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using cli::DeviceEntry;
using cli::DeviceQuery;

namespace {

DeviceEntry renderer(std::string name, std::string ip, int port) {
    DeviceEntry e;
    e.kind = DEVICE_KIND_AVTRANSPORT;
    e.name = std::move(name);
    e.ip = ip;
    e.address = ip + ":" + std::to_string(port);
    e.controlUrl = "http://" + e.address + "/ctl";
    return e;
}

DeviceEntry receiver(std::string name, std::string ip, int port) {
    DeviceEntry e = renderer(std::move(name), std::move(ip), port);
    e.kind = DEVICE_KIND_WHISPERPLAY;
    e.controlUrl.clear();
    return e;
}

// The LAN of the cases: a TV that is both a renderer and a receiver, two more renderers whose
// names share a part, and CJK and Latin-1 names.
const std::vector<DeviceEntry> kDevices = {
    renderer("Living Room TV", "192.168.1.20", 49152),     // 0
    receiver("Living Room Stick", "192.168.1.20", 53725),  // 1
    renderer("TV", "192.168.1.30", 80),                    // 2
    renderer("客厅电视", "192.168.1.40", 1400),             // 3
    renderer("Büro", "192.168.1.50", 8080),                // 4
    renderer("", "192.168.1.60", 8080),                    // 5
};

}  // namespace

TEST(KorvDeviceMatch, QueriesAreNamesAddressesOrDescriptionUrls) {
    DeviceQuery q = cli::readDeviceQuery("192.168.1.20");
    EXPECT_EQ(q.kind, DeviceQuery::Kind::Address);
    EXPECT_EQ(q.ip, "192.168.1.20");
    EXPECT_EQ(q.port, 0);

    q = cli::readDeviceQuery("192.168.1.20:49152");
    EXPECT_EQ(q.kind, DeviceQuery::Kind::Address);
    EXPECT_EQ(q.port, 49152);

    q = cli::readDeviceQuery("http://192.168.1.70:8200/rootDesc.xml?x=1");
    EXPECT_EQ(q.kind, DeviceQuery::Kind::DescriptionUrl);
    EXPECT_EQ(q.ip, "192.168.1.70");
    EXPECT_EQ(q.port, 8200);
    EXPECT_EQ(q.hostPort, "192.168.1.70:8200");
    EXPECT_EQ(q.path, "/rootDesc.xml?x=1");
    // HTTP's own port need not be written.
    q = cli::readDeviceQuery("http://192.168.1.70/desc.xml");
    EXPECT_EQ(q.kind, DeviceQuery::Kind::DescriptionUrl);
    EXPECT_EQ(q.port, 80);
    EXPECT_EQ(q.hostPort, "192.168.1.70");

    // Read as korv add and the window read an address: blanks around it and the scheme's
    // letter case do not matter.
    q = cli::readDeviceQuery(" 192.168.1.20:49152 ");
    EXPECT_EQ(q.kind, DeviceQuery::Kind::Address);
    EXPECT_EQ(q.ip, "192.168.1.20");
    EXPECT_EQ(q.port, 49152);
    EXPECT_EQ(cli::readDeviceQuery("HTTP://192.168.1.70:8200/d.xml").kind, DeviceQuery::Kind::DescriptionUrl);

    for (const char* invalid : {"http://tv.local/desc.xml", "http://1.2.3.4:99999/d.xml", "http://",
                                " http://tv.local/"})
        EXPECT_EQ(cli::readDeviceQuery(invalid).kind, DeviceQuery::Kind::Invalid) << invalid;
    // Anything else that is no address is a part of a name.
    for (const char* name : {"TV", "192.168.1", "192.168.1.20:", "192.168.1.20:0", "1.2.3.4:x",
                             "10.0.0.256", "客厅"})
        EXPECT_EQ(cli::readDeviceQuery(name).kind, DeviceQuery::Kind::Name) << name;
}

TEST(KorvDeviceMatch, TableOfQueriesAndTheDevicesTheyFind) {
    const struct {
        const char* query;
        std::vector<std::size_t> matches;
    } cases[] = {
        {"living room tv", {0}},        // letter case ignored
        {"STICK", {1}},
        {"Room", {0, 1}},               // a part of two names: ambiguous
        {"tv", {2}},                    // a whole name wins over names that contain it
        {"电视", {3}},                   // CJK by a part
        {"客厅电视", {3}},
        {"BÜRO", {4}},                  // beyond ASCII, letter case ignored too
        {"192.168.1.20", {0, 1}},       // one machine, two devices
        {"192.168.1.20:53725", {1}},
        {"192.168.1.60:8080", {5}},     // a device without a name, by its address
        {"192.168.1.20:1", {}},
        {"192.168.1.99", {}},
        {"Kitchen", {}},
    };
    for (const auto& c : cases) {
        const cli::DeviceMatch m = cli::matchDevice(kDevices, cli::readDeviceQuery(c.query));
        EXPECT_EQ(m.matches, c.matches) << c.query;
        EXPECT_EQ(m.found(), c.matches.size() == 1) << c.query;
    }
}

TEST(KorvDeviceMatch, ProblemsNameTheQueryAndListTheCandidates) {
    const DeviceQuery room = cli::readDeviceQuery("Room");
    EXPECT_EQ(cli::matchProblem(kDevices, room, cli::matchDevice(kDevices, room)),
              "'Room' matches 2 devices; name one of them more fully, or by its address:\n"
              "  renderer  192.168.1.20:49152  Living Room TV  http://192.168.1.20:49152/ctl\n"
              "  receiver  192.168.1.20:53725  Living Room Stick\n");
    const DeviceQuery kitchen = cli::readDeviceQuery("Kitchen");
    EXPECT_EQ(cli::matchProblem(kDevices, kitchen, {}),
              "no device matches 'Kitchen' (korv list shows the devices found)\n");
    EXPECT_EQ(cli::matchProblem({}, kitchen, {}),
              "no device matches 'Kitchen' (no device answered the search)\n");
}

TEST(KorvDeviceMatch, EntriesComeFromTheRecordsFields) {
    DeviceFields f;
    f.kind = DEVICE_KIND_AVTRANSPORT;
    std::snprintf(f.ipAddress, sizeof f.ipAddress, "%s", "10.0.0.2");
    std::snprintf(f.hostPort, sizeof f.hostPort, "%s", "10.0.0.2:49494");
    f.port = 49494;
    f.friendlyName = u"客厅 TV";
    f.controlPath = "/upnp/control/rendertransport1";
    cli::DeviceEntry e = cli::deviceEntry(f);
    EXPECT_EQ(e.name, "客厅 TV");
    EXPECT_EQ(e.ip, "10.0.0.2");
    EXPECT_EQ(e.address, "10.0.0.2:49494");
    EXPECT_EQ(e.controlUrl, "http://10.0.0.2:49494/upnp/control/rendertransport1");

    // A control endpoint elsewhere is named by its own host; a search reply without a port
    // (HTTP's) still gives an ip:port address.
    f.controlHostPort = "10.0.0.3:1400";
    std::snprintf(f.hostPort, sizeof f.hostPort, "%s", "10.0.0.2");
    f.port = 80;
    e = cli::deviceEntry(f);
    EXPECT_EQ(e.controlUrl, "http://10.0.0.3:1400/upnp/control/rendertransport1");
    EXPECT_EQ(e.address, "10.0.0.2:80");

    // A receiver has no control URL.
    DeviceFields w;
    w.kind = DEVICE_KIND_WHISPERPLAY;
    std::snprintf(w.ipAddress, sizeof w.ipAddress, "%s", "10.0.0.4");
    std::snprintf(w.hostPort, sizeof w.hostPort, "%s", "10.0.0.4:53725");
    EXPECT_EQ(cli::deviceEntry(w).controlUrl, "");
    EXPECT_EQ(cli::kindWord(DEVICE_KIND_WHISPERPLAY), "receiver");
    EXPECT_EQ(cli::kindWord(DEVICE_KIND_AVTRANSPORT), "renderer");
}
