#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings_file.h"

using settings::DeviceKind;
using settings::readSettings;
using settings::RememberedDevice;
using settings::Settings;
using settings::writeSettings;

namespace {

Settings full() {
    Settings s;
    s.addressText = "http://example.test/live.m3u8";
    s.lastDevice = "http://192.168.1.20:49152/description.xml";
    s.channelsChanged = true;
    s.channels = {{"Ünï 名", "http://h.test/ü?a=1&b=2"},
                  {"뉴스 채널", "http://h.test/kr"},
                  {"قناة", "http://h.test/ar"},
                  {"Thời sự", "http://h.test/vn"}};
    s.devices = {{DeviceKind::Renderer, "http://192.168.1.20:49152/description.xml", "客厅电视"},
                 {DeviceKind::Whisperplay, "192.168.1.30:4070", "Fire TV"}};
    return s;
}

}  // namespace

TEST(SettingsFile, WritesTheDocumentedLayout) {
    Settings s;
    s.addressText = "a\tb";
    s.lastDevice = "192.168.1.30:4070";
    s.channelsChanged = true;
    s.channels = {{"名", "http://x/1"}};
    s.devices = {{DeviceKind::Whisperplay, "192.168.1.30:4070", "TV\\1"}};
    EXPECT_EQ(writeSettings(s),
              "korvanstelle-settings 1\n"
              "address=a\\tb\n"
              "last-device=192.168.1.30:4070\n"
              "channels-changed=1\n"
              "channel=名\thttp://x/1\n"
              "device=whisperplay\t192.168.1.30:4070\tTV\\\\1\n"
              "end\n");
    EXPECT_EQ(writeSettings(Settings{}), "korvanstelle-settings 1\nchannels-changed=0\nend\n");
}

TEST(SettingsFile, RoundTripsWhatItWrites) {
    struct Case {
        const char* what;
        Settings settings;
    };
    Settings escapes;
    escapes.addressText = "line\r\nnext\\x\x01\x7F\tend";
    escapes.channels = {{"tab\there", "http://u/\\n"}, {"", ""}, {"=", "=="}};
    escapes.channelsChanged = true;
    Settings emptyAddress;
    emptyAddress.addressText = "";  // cleared by the user: not the default
    Settings keptBuiltins = full();
    keptBuiltins.channelsChanged = false;  // rows kept but built-ins shown
    Settings clearedList;
    clearedList.channelsChanged = true;  // the user emptied the list
    const std::vector<Case> cases = {
        {"defaults", Settings{}},       {"everything", full()},
        {"escapes", escapes},           {"empty address", emptyAddress},
        {"built-ins kept", keptBuiltins}, {"cleared list", clearedList},
    };
    for (const Case& c : cases) {
        const std::string bytes = writeSettings(c.settings);
        const auto back = readSettings(bytes);
        ASSERT_TRUE(back.settings) << c.what << ": " << back.reason;
        EXPECT_TRUE(*back.settings == c.settings) << c.what;
        EXPECT_EQ(writeSettings(*back.settings), bytes) << c.what;
    }
}

TEST(SettingsFile, ReadsWhatPeopleAndLaterVersionsMayWrite) {
    // A byte-order mark and CRLF from an editor, comments, blank lines and a key this
    // version does not know.
    const auto r = readSettings(
        "\xEF\xBB\xBFkorvanstelle-settings 1\r\n"
        "# kept by hand\r\n"
        "\r\n"
        "window-position=10,20\r\n"
        "channel=A\thttp://a\r\n"
        "channels-changed=1\r\n"
        "end\r\n"
        "\r\n");
    ASSERT_TRUE(r.settings) << r.reason;
    ASSERT_EQ(r.settings->channels.size(), 1u);
    EXPECT_EQ(r.settings->channels[0].url, "http://a");
    EXPECT_TRUE(r.settings->channelsChanged);

    // The same device twice: the later record is the one kept.
    const auto twice = readSettings(
        "korvanstelle-settings 1\n"
        "device=renderer\thttp://1.2.3.4:80/d.xml\tOld\n"
        "device=renderer\thttp://1.2.3.4:80/d.xml\tNew\n"
        "end");
    ASSERT_TRUE(twice.settings) << twice.reason;
    ASSERT_EQ(twice.settings->devices.size(), 1u);
    EXPECT_EQ(twice.settings->devices[0].name, "New");
}

TEST(SettingsFile, RefusesWhatItCannotTrust) {
    const std::string head = "korvanstelle-settings 1\n";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"another file", "[Settings]\nx=1\n"},
        {"newer version", "korvanstelle-settings 2\nend\n"},
        {"version zero", "korvanstelle-settings 0\nend\n"},
        {"version not a number", "korvanstelle-settings 1x\nend\n"},
        {"no end line", head + "channel=A\thttp://a\n"},
        {"text after end", head + "end\nchannel=A\thttp://a\n"},
        {"not UTF-8", head + "channel=\xD6\xD0\thttp://a\nend\n"},
        {"binary", head + std::string("channel=A\0\thttp://a\nend\n", 24)},
        {"raw control char", head + "address=a\x01" "b\nend\n"},
        {"bad escape", head + "address=a\\qb\nend\n"},
        {"cut escape", head + "address=a\\\nend\n"},
        {"short hex escape", head + "address=\\x4\nend\n"},
        {"escape that breaks UTF-8", head + "address=\\xA0\nend\n"},
        {"no equals", head + "address\nend\n"},
        {"channel without URL", head + "channel=A\nend\n"},
        {"channel with three fields", head + "channel=A\tB\tC\nend\n"},
        {"flag not 0/1", head + "channels-changed=yes\nend\n"},
        {"unknown device kind", head + "device=tv\thttp://a/\tX\nend\n"},
        {"renderer without URL", head + "device=renderer\t1.2.3.4:80\tX\nend\n"},
        {"receiver without port", head + "device=whisperplay\t1.2.3.4\tX\nend\n"},
        {"receiver port zero", head + "device=whisperplay\t1.2.3.4:0\tX\nend\n"},
        {"receiver port too large", head + "device=whisperplay\t1.2.3.4:65536\tX\nend\n"},
        {"tab in address", head + "address=a\tb\nend\n"},
    };
    for (const auto& [what, bytes] : cases) {
        const auto r = readSettings(bytes);
        EXPECT_FALSE(r.settings) << what;
        EXPECT_FALSE(r.reason.empty()) << what;
    }
}

TEST(SettingsFile, AFileCutAnywhereIsRefusedOrWhole) {
    const Settings s = full();
    const std::string bytes = writeSettings(s);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        const auto r = readSettings(bytes.substr(0, cut));
        // Only the final line end may go missing without losing anything.
        if (cut == bytes.size() - 1) {
            ASSERT_TRUE(r.settings) << r.reason;
            EXPECT_TRUE(*r.settings == s);
        } else {
            EXPECT_FALSE(r.settings) << "cut at " << cut;
        }
    }
}

TEST(SettingsFile, RemembersAndForgetsByKey) {
    Settings s;
    settings::rememberDevice(s, {DeviceKind::Renderer, "http://1.2.3.4:80/d.xml", "A"});
    settings::rememberDevice(s, {DeviceKind::Whisperplay, "1.2.3.5:4070", "B"});
    settings::rememberDevice(s, {DeviceKind::Renderer, "http://1.2.3.4:80/d.xml", "A2"});
    ASSERT_EQ(s.devices.size(), 2u);
    EXPECT_EQ(s.devices[0].name, "A2");
    s.lastDevice = "1.2.3.5:4070";
    EXPECT_FALSE(settings::forgetDevice(s, "1.2.3.6:4070"));
    EXPECT_TRUE(settings::forgetDevice(s, "1.2.3.5:4070"));
    EXPECT_EQ(s.devices.size(), 1u);
    EXPECT_EQ(s.lastDevice, "");
}
