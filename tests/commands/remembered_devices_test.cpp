// CTest label: threads
#include "commands/remembered_devices.h"

#include <gtest/gtest.h>

#include "channels/channel_test_support.h"
#include "commands/kept_settings.h"
#include "commands/search.h"
#include "common/kept_texts.h"
#include "discovery/ssdp.h"
#include "discovery/workers.h"
#include "settings/settings_store.h"
#include "support/fake_http.h"
#include "support/hostile_peers.h"
#include "support/loopback.h"
#include "ui/device_line.h"
#include "ui/memory_ui.h"

namespace {

// A window keeping its settings in a folder of the test.
struct Window {
    Window() : store(dir.path()) { startKeeping(ui, store); }
    ~Window() {
        waitForDeviceWorkers(std::chrono::seconds(20));
        stopKeeping();
        ui.resetDevices();
    }
    void settle() { ASSERT_TRUE(waitForDeviceWorkers(std::chrono::seconds(20))); }
    std::vector<std::string> lines() { return ui.deviceLines(); }
    TempDir dir;
    settings::SettingsStore store;
    ui::MemoryUi ui;
};

std::string line(const std::string& hostPort, const std::u16string& name) {
    return ui::deviceLine(hostPort, name);
}

}  // namespace

TEST(RememberedDevices, AddedByAddressIsListedSelectedAndRemembered) {
    FakeHttpServer web(net::LOOPBACK_ADDRESS, hostile::describedAs("Küche TV"));
    ASSERT_TRUE(web.valid());
    Window w;
    const std::string url = "http://" + web.hostPort() + "/description.xml";
    w.ui.queueDeviceAddress("  " + url + " ");
    addDeviceByAddress(w.ui);
    w.settle();
    EXPECT_EQ(w.lines(), std::vector<std::string>{line(web.hostPort(), u"Küche TV")});
    EXPECT_EQ(w.ui.deviceSelection(), 0);
    ASSERT_TRUE(w.ui.deviceRecord(0));
    EXPECT_FALSE(w.ui.deviceRecord(0)->controlPath().empty()) << "pushable like a found one";
    EXPECT_TRUE(w.ui.messages().empty());
    const settings::Settings kept = w.store.load();
    ASSERT_EQ(kept.devices.size(), 1u);
    EXPECT_EQ(kept.devices[0].location, url);
    EXPECT_EQ(kept.devices[0].name, "Küche TV");

    // Forgotten from its line: out of the list and of the file.
    forgetSelectedDevice(w.ui);
    w.settle();
    EXPECT_EQ(w.ui.deviceCount(), 0);
    EXPECT_TRUE(w.store.load().devices.empty());
}

TEST(RememberedDevices, AWrongAddressIsToldNamingWhatWasTried) {
    Window w;
    w.ui.queueDeviceAddress("tv.local");
    addDeviceByAddress(w.ui);
    ASSERT_EQ(w.ui.messages().size(), 1u) << "told at once, no worker";
    EXPECT_EQ(w.ui.messages()[0].owner, ui::Owner::MainWindow);

    const std::string closed = "127.0.0.1:" + std::to_string(loopback::freePort(false));
    w.ui.queueDeviceAddress(closed);
    const auto started = std::chrono::steady_clock::now();
    addDeviceByAddress(w.ui);
    w.settle();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_EQ(w.ui.messages().size(), 2u);
    const ui::MessageBoxCall m = w.ui.messages()[1];  // a copy: messages() gives a new vector
    EXPECT_EQ(m.owner, ui::Owner::None) << "the window answers while the box is up";
    EXPECT_NE(m.text.find(closed), std::string::npos) << m.text;
    EXPECT_NE(m.text.find("M-SEARCH 127.0.0.1:1900"), std::string::npos) << m.text;
    EXPECT_NE(m.text.find("http://" + closed + "/description.xml"), std::string::npos) << m.text;
    EXPECT_EQ(w.ui.deviceCount(), 0);

    // Cancelled: nothing asked of the network.
    addDeviceByAddress(w.ui);
    EXPECT_EQ(w.ui.messages().size(), 2u);
}

TEST(RememberedDevices, ListedAtStartCheckedQuietlyAndTheLastUsedSelected) {
    FakeHttpServer web(net::LOOPBACK_ADDRESS, hostile::describedAs("Salon"));
    ASSERT_TRUE(web.valid());
    const std::string gone = "127.0.0.1:" + std::to_string(loopback::freePort(false));
    const std::string goneToo = "127.0.0.1:" + std::to_string(loopback::freePort(false) ^ 1);
    Window w;
    w.store.update([&](settings::Settings& s) {
        s.devices = {{settings::DeviceKind::Renderer, "http://" + gone + "/d.xml", "Old TV"},
                     {settings::DeviceKind::Renderer, "http://" + web.hostPort() + "/description.xml", "Salon (old name)"},
                     {settings::DeviceKind::Whisperplay, goneToo, "Stick"}};
        s.lastDevice = "http://" + web.hostPort() + "/description.xml";
    });
    listRememberedDevices(w.ui, true);
    // Listed at once (their checks may already have marked some), the last used selected.
    const std::vector<std::string> first = w.lines();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(ui::deviceLineAddress(first[0]), gone);
    EXPECT_EQ(ui::deviceLineAddress(first[1]), web.hostPort());
    EXPECT_EQ(ui::deviceLineAddress(first[2]), goneToo);
    EXPECT_EQ(w.ui.deviceSelection(), 1);
    w.settle();
    EXPECT_EQ(w.lines(), (std::vector<std::string>{line(gone, std::u16string(u"Old TV") + texts::kOfflineMark),
                                                   line(web.hostPort(), u"Salon"),
                                                   line(goneToo, std::u16string(u"Stick") + texts::kOfflineMark)}));
    ASSERT_EQ(w.ui.deviceCount(), 3);
    // The name the renderer gives now is the one remembered from here on.
    EXPECT_EQ(w.store.load().devices[1].name, "Salon");
    EXPECT_FALSE(w.ui.deviceRecord(1)->controlPath().empty());
    EXPECT_EQ(w.ui.deviceRecord(2)->kind(), DEVICE_KIND_WHISPERPLAY);

    // Listed again (after a search), nothing is listed twice.
    listRememberedDevices(w.ui, false);
    EXPECT_EQ(w.ui.deviceCount(), 3);
}

TEST(RememberedDevices, APushedDeviceIsRememberedAsTheLastUsed) {
    Window w;
    RecordRef receiver = RecordRef::adopt(DeviceRecord::create());
    receiver->setKind(DEVICE_KIND_WHISPERPLAY);
    receiver->setIpAddress("192.168.7.9");
    receiver->setPort(53725);
    receiver->setHostPort("192.168.7.9:53725");
    receiver->setFriendlyName(u"卧室 Stick");
    devicePushedTo(*receiver);
    const settings::Settings kept = w.store.load();
    ASSERT_EQ(kept.devices.size(), 1u);
    EXPECT_EQ(kept.devices[0].kind, settings::DeviceKind::Whisperplay);
    EXPECT_EQ(kept.devices[0].location, "192.168.7.9:53725");
    EXPECT_EQ(kept.devices[0].name, "卧室 Stick");
    EXPECT_EQ(kept.lastDevice, "192.168.7.9:53725");
    // As a record again, it is what a search would have listed.
    const RecordRef back = recordOf(kept.devices[0]);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->hostPort(), "192.168.7.9:53725");
    EXPECT_EQ(back->port(), 53725);
    EXPECT_EQ(back->friendlyName(), u"卧室 Stick");
}

// A remembered receiver is listed before the search's mDNS reply comes; the reply then names
// it as the receiver names itself now, and a receiver that came back on a new port is
// followed there, in the list and in the settings.
TEST(RememberedDevices, ASearchReplyRefreshesARememberedReceiver) {
    const std::string here = hostile::kMdnsHostPort;  // where the reply says it is
    const std::string reply = hostile::wholeMdnsReply();
    const std::vector<std::uint8_t> bytes(reply.begin(), reply.end());
    struct Case {
        const char* what;
        std::string rememberedAt;
        std::string rememberedName;
        std::vector<std::pair<std::string, std::u16string>> lines;  // address, name
        std::vector<settings::RememberedDevice> kept;
        std::string lastDevice;
    } cases[] = {
        {"renamed", here, "Old stick", {{here, u"Living room TV stick"}},
         {{settings::DeviceKind::Whisperplay, here, "Living room TV stick"}}, here},
        {"moved to a new port", "10.77.0.1:40000", "Living room TV stick", {{here, u"Living room TV stick"}},
         {{settings::DeviceKind::Whisperplay, here, "Living room TV stick"}}, here},
        {"another receiver at that address", "10.77.0.1:40000", "Bedroom stick",
         {{"10.77.0.1:40000", u"Bedroom stick"}, {here, u"Living room TV stick"}},
         {{settings::DeviceKind::Whisperplay, "10.77.0.1:40000", "Bedroom stick"}}, "10.77.0.1:40000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window w;
        w.store.update([&](settings::Settings& s) {
            s.devices = {{settings::DeviceKind::Whisperplay, c.rememberedAt, c.rememberedName}};
            s.lastDevice = c.rememberedAt;
        });
        listRememberedDevices(w.ui, false);  // as a Search does, before any reply
        ASSERT_EQ(w.ui.deviceCount(), 1);
        LastSeen lastSeen;
        handleMdnsDatagram(bytes.data(), bytes.size(), lastSeen, w.ui, nullptr,
                           programDiscoveryOptions().refreshed);
        w.settle();
        // The quiet check may mark a line offline (nothing answers at that address here).
        ASSERT_EQ(w.ui.deviceCount(), static_cast<int>(c.lines.size()));
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(ui::deviceLineAddress(w.lines()[i]), c.lines[i].first);
            EXPECT_EQ(w.ui.deviceRecord(static_cast<int>(i))->friendlyName(), c.lines[i].second);
            EXPECT_EQ(w.lines()[i].rfind(line(c.lines[i].first, c.lines[i].second), 0), 0u) << w.lines()[i];
        }
        const settings::Settings kept = w.store.load();
        EXPECT_EQ(kept.devices, c.kept);
        EXPECT_EQ(kept.lastDevice, c.lastDevice);
    }
}

// What a device says of itself changes its remembered record only where it is remembered,
// and only to something: a device that tells no name keeps the one it had.
TEST(RememberedDevices, ARefreshChangesOnlyARememberedRecordAndOnlyToAName) {
    const std::string url = "http://192.168.7.2:49152/description.xml";
    const auto renderer = [&](const std::string& hostPort, const std::u16string& name) {
        RecordRef r = RecordRef::adopt(DeviceRecord::create());
        r->setKind(DEVICE_KIND_AVTRANSPORT);
        r->setHostPort(hostPort);
        r->setDescriptionPath("/description.xml");
        r->setFriendlyName(name);
        return r;
    };
    struct Case {
        const char* what;
        RecordRef record;
        std::string name;  // remembered afterwards
    } cases[] = {
        {"a new name", renderer("192.168.7.2:49152", u"Salon TV"), "Salon TV"},
        {"no name", renderer("192.168.7.2:49152", u""), "Old"},
        {"not remembered", renderer("192.168.7.3:49152", u"Other"), "Old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window w;
        w.store.update([&](settings::Settings& s) {
            s.devices = {{settings::DeviceKind::Renderer, url, "Old"}};
        });
        refreshRememberedDevice(*c.record, settings::deviceKey(rememberedDevice(c.record->snapshot())));
        const settings::Settings kept = w.store.load();
        EXPECT_EQ(kept.devices,
                  (std::vector<settings::RememberedDevice>{{settings::DeviceKind::Renderer, url, c.name}}));
    }
}
