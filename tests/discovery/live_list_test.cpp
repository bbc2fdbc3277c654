// CTest label: threads
#include "discovery/live_list.h"

#include <gtest/gtest.h>

#include "common/kept_texts.h"
#include "support/fake_http.h"
#include "support/hostile_peers.h"
#include "ui/device_line.h"
#include "ui/memory_ui.h"

namespace {

// A renderer's announcements as gmediarender sends them (max-age 100).
std::string announcement(const std::string& nts, const std::string& nt, const std::string& location) {
    // An empty location stands for a byebye: then neither CACHE-CONTROL nor LOCATION is written,
    // only HOST, NT, NTS, SERVER and a USN built from the NT.
    std::string d = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n";
    if (!location.empty()) d += "CACHE-CONTROL: max-age=100\r\nLOCATION: " + location + "\r\n";
    d += "NT: " + nt + "\r\nNTS: " + nts + "\r\nSERVER: Linux, UPnP/1.0, Portable SDK for UPnP devices/1.8.4\r\n"
         "USN: uuid:5c1f4a2e::" + nt + "\r\n\r\n";
    return d;
}

}  // namespace

// Drives LiveList by hand with made-up clock values, so expiry is tested with no waiting. The
// describer threads fetch the description from the loopback fake server.
TEST(LiveList, AliveListsByebyeAndExpiryMarkGoneTheNextAliveBringsBack) {
    FakeHttpServer web(net::LOOPBACK_ADDRESS, hostile::describedAs("Attic TV"));
    ASSERT_TRUE(web.valid());
    const std::string location = "http://" + web.hostPort() + "/description.xml";
    const std::string present = ui::deviceLine(web.hostPort(), u"Attic TV");
    const std::string gone = ui::deviceLine(web.hostPort(), std::u16string(u"Attic TV") + texts::kOfflineMark);
    ui::MemoryUi ui;
    WorkerGroup describers;
    DiscoveryOptions options;
    LiveList list(ui, describers, options);
    // Times are plain numbers passed as now; the third argument is passed as nullptr.
    const auto hear = [&](const std::string& d, std::int64_t now) { list.heard(d.data(), d.size(), nullptr, now); };

    // The root device's alive names no AVTransport: nothing to list yet; the service's does.
    hear(announcement("ssdp:alive", "upnp:rootdevice", location), 0);
    // An alive from the root device alone lists nothing, because it names no AVTransport.
    EXPECT_EQ(ui.deviceCount(), 0);
    hear(announcement("ssdp:alive", "urn:schemas-upnp-org:service:AVTransport:1", location), 0);
    // The line appears only after a describer has fetched the description, so joinAll must come
    // before the check.
    describers.joinAll();
    EXPECT_EQ(ui.deviceLines(), std::vector<std::string>{present});

    hear(announcement("ssdp:byebye", "upnp:rootdevice", ""), 10);
    // A byebye, which has no LOCATION, marks the line gone at once, with no fetch.
    EXPECT_EQ(ui.deviceLines(), std::vector<std::string>{gone});
    hear(announcement("ssdp:alive", "upnp:rootdevice", location), 20);
    // No joinAll before this check: the known device is shown present again as soon as its alive
    // is heard.
    EXPECT_EQ(ui.deviceLines(), std::vector<std::string>{present}) << "back on its next alive";

    // Renewed at 60, it holds until 160; without a renewal it is gone then.
    hear(announcement("ssdp:alive", "urn:schemas-upnp-org:service:AVTransport:1", location), 60);
    // With max-age 100, an alive at 60 holds until 160: at 159 the device is still present, and at
    // 160 it is gone.
    list.tick(159);
    EXPECT_EQ(ui.deviceLines(), std::vector<std::string>{present});
    list.tick(160);
    EXPECT_EQ(ui.deviceLines(), std::vector<std::string>{gone});
    hear(announcement("ssdp:alive", "urn:schemas-upnp-org:service:AVTransport:1", location), 200);
    describers.joinAll();
    EXPECT_EQ(ui.deviceLines(), std::vector<std::string>{present});
    // After the gone, back and expired cycles, the same device still occupies one line.
    EXPECT_EQ(ui.deviceCount(), 1) << "listed once";
    ui.resetDevices();
}
