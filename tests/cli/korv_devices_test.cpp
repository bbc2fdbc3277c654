// CTest label: threads
// korv add, forget and list with remembered devices: the pure texts, and the built korv
// against a renderer's web server on loopback, keeping its settings in a folder of the test.
#include <gtest/gtest.h>

#include <chrono>

#include "cli/console.h"
#include "cli/devices.h"
#include "settings/settings_store.h"
#include "support/client_tools.h"
#include "support/fake_http.h"
#include "support/hostile_peers.h"
#include "support/korv_program.h"
#include "support/loopback.h"

using korvprog::korv;

namespace {

// The settings folder korv uses while the test runs.
class SettingsFolder {
  public:
    // Points KORVANSTELLE_SETTINGS_DIR at the scratch folder, so every korv started by the test
    // uses it. The destructor points it at a "gone" folder before dir_ is destroyed, so later runs
    // no longer write here.
    SettingsFolder() { clients::setEnvironment("KORVANSTELLE_SETTINGS_DIR", dir_.local("settings")); }
    ~SettingsFolder() { clients::setEnvironment("KORVANSTELLE_SETTINGS_DIR", dir_.local("gone")); }
    settings::Settings load() { return settings::SettingsStore(dir_.local("settings")).load(); }

  private:
    clients::ScratchDir dir_;
};

// Fields in the order kind, location, name.
settings::RememberedDevice renderer(const std::string& location, const std::string& name) {
    return {settings::DeviceKind::Renderer, location, name};
}

}  // namespace

TEST(KorvDevices, ListLinesSayWhatIsRememberedAndWhetherItAnswers) {
    cli::DeviceEntry found;
    found.kind = DEVICE_KIND_AVTRANSPORT;
    found.name = "客厅";
    found.ip = "10.0.0.2";
    found.address = "10.0.0.2:49494";
    found.controlUrl = "http://10.0.0.2:49494/ctl";
    const std::vector<settings::RememberedDevice> remembered = {
        renderer("http://10.0.0.2:49494/description.xml", "客厅"),
        renderer("http://10.0.0.3:1400/xml/device_description.xml", "Küche"),
        {settings::DeviceKind::Whisperplay, "10.0.0.4:53725", "Stick"},
    };
    // The third list gives, for each remembered device, whether it answered. The first is found by
    // the search, so it shows no "not answering" even though its flag is false. It also keeps the
    // control URL from the search.
    const auto listed = cli::listWithRemembered({found}, remembered, {false, false, true});
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(cli::listedHuman(listed[0]),
              "renderer  10.0.0.2:49494  客厅  http://10.0.0.2:49494/ctl  (remembered)");
    EXPECT_EQ(cli::listedHuman(listed[1]), "renderer  10.0.0.3:1400  Küche  (remembered, not answering)");
    EXPECT_EQ(cli::listedJson(listed[1]),
              "{\"kind\":\"renderer\",\"name\":\"K\\u00fcche\",\"address\":\"10.0.0.3:1400\",\"control\":null,"
              "\"remembered\":true,\"answers\":false}");
    EXPECT_EQ(cli::listedJson(listed[2]),
              "{\"kind\":\"receiver\",\"name\":\"Stick\",\"address\":\"10.0.0.4:53725\",\"control\":null,"
              "\"remembered\":true,\"answers\":true}");
    // With nothing remembered, the found device alone is listed, with remembered false.
    const auto notRemembered = cli::listWithRemembered({found}, {}, {});
    ASSERT_EQ(notRemembered.size(), 1u);
    EXPECT_EQ(cli::listedJson(notRemembered[0]),
              "{\"kind\":\"renderer\",\"name\":\"\\u5ba2\\u5385\",\"address\":\"10.0.0.2:49494\","
              "\"control\":\"http://10.0.0.2:49494/ctl\",\"remembered\":false,\"answers\":true}");
}

TEST(KorvDevices, AddListAndForgetARendererByItsDescriptionUrl) {
    SettingsFolder folder;
    // The fake server's description names the device "Küche TV"; the expected output shows its
    // control path as "/c".
    FakeHttpServer web(net::LOOPBACK_ADDRESS, hostile::describedAs("Küche TV"));
    ASSERT_TRUE(web.valid());
    const std::string url = "http://" + web.hostPort() + "/description.xml";

    korvprog::Run r = korv({"add", url});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, cli::consoleText("Remembered renderer  " + web.hostPort() + "  Küche TV  http://" +
                                      web.hostPort() + "/c\n"));
    settings::Settings kept = folder.load();
    ASSERT_EQ(kept.devices.size(), 1u);
    EXPECT_EQ(kept.devices[0].location, url);
    EXPECT_EQ(kept.devices[0].name, "Küche TV");

    // Listed without any search finding it, asked directly.
    r = korv({"list", "--wait", "1", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"address\":\"" + web.hostPort() + "\",\"control\":\"http://" + web.hostPort() +
                         "/c\",\"remembered\":true,\"answers\":true}"),
              std::string::npos)
        << r.out;

    // A part of its name, letter case ignored (ASCII: korv.exe takes its arguments in the
    // ANSI code page).
    r = korv({"forget", "CHE tv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(folder.load().devices.empty());
    r = korv({"forget", "CHE tv"});
    EXPECT_EQ(r.status, 2);
}

TEST(KorvDevices, AnAddressWhereNothingAnswersIsToldWithinFiveSeconds) {
    SettingsFolder folder;
    // A loopback port from freePort, with nothing listening on it, tried both as ip:port and
    // inside a description URL.
    const std::string closed = "127.0.0.1:" + std::to_string(loopback::freePort(false));
    for (const std::string& address : {closed, std::string("http://") + closed + "/d.xml"}) {
        const auto started = std::chrono::steady_clock::now();
        const korvprog::Run r = korv({"add", address});
        // korv.exe under Wine takes about two seconds more to start.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8)) << address;
        EXPECT_EQ(r.status, 2) << address << ": " << r.err;
        // The message names the address and goes on to say what was tried.
        EXPECT_NE(r.err.find("no renderer or receiver answered at " + address + " (tried "), std::string::npos)
            << r.err;
    }
    // "tv.local" is neither an address nor a description URL; add refuses it with status 1, not 2.
    EXPECT_EQ(korv({"add", "tv.local"}).status, 1);
    EXPECT_TRUE(folder.load().devices.empty());
}
