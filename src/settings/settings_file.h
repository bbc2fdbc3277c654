#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/channel.h"

// What the program keeps between runs, and the one file that holds it. Every text here is
// UTF-8 whatever the platform's code page.
//
// The file is UTF-8 text, one record a line, each line ended by LF (a CR before it is
// dropped):
//
//   korvanstelle-settings 1          the format's name and version; always the first line
//   address=TEXT                     the address page's text
//   last-device=KEY                  the device used last (a device's key, below)
//   channels-changed=0|1             1: the channel list below replaces the built-in rows
//   channel=NAME<TAB>URL             one row of the channel list, in list order
//   device=renderer<TAB>URL<TAB>NAME        a renderer by its description URL
//   device=whisperplay<TAB>IP:PORT<TAB>NAME a Whisperplay receiver by its address
//   end                              the last line: a file without it was cut short
//
// In a value, a backslash, a tab, CR, LF and the other control characters are written as
// escapes: \\ \t \r \n and \xHH. Lines of keys this version does not know are skipped (a
// later version of the same format may add some); a higher version number is refused, so
// an older program never rewrites a newer file with less in it. Empty lines and lines
// starting with '#' are skipped.
namespace settings {

enum class DeviceKind { Renderer, Whisperplay };

struct RememberedDevice {
    DeviceKind kind = DeviceKind::Renderer;
    // A renderer: its description URL (http://HOST:PORT/PATH). A receiver: "IP:PORT".
    std::string location;
    std::string name;  // as the device gave it, UTF-8
    bool operator==(const RememberedDevice&) const = default;
};

// The text that names a device in last-device and that two records of one device share.
std::string deviceKey(const RememberedDevice& device);

struct Settings {
    std::vector<RememberedDevice> devices;
    std::string lastDevice;  // a deviceKey, empty when none
    // False: the list shows the built-in rows, whatever channels holds.
    bool channelsChanged = false;
    std::vector<ui::Channel> channels;  // UTF-8 names and URLs
    std::optional<std::string> addressText;  // nothing: the built-in default
};

bool operator==(const Settings& a, const Settings& b);

inline constexpr int kSettingsVersion = 1;

struct ReadResult {
    std::optional<Settings> settings;
    std::string reason;  // why there are none: a short English text for logs and tests
};

// The file's bytes to settings, or the reason they cannot be had (not UTF-8, no header, a
// newer version, a record that does not parse, cut short).
ReadResult readSettings(std::string_view bytes);

// Settings to the file's bytes; readSettings gives them back equal.
std::string writeSettings(const Settings& settings);

// Adds device, or replaces the record with the same key (its name may have changed).
void rememberDevice(Settings& settings, const RememberedDevice& device);
// Drops the record with this key; false when there is none.
bool forgetDevice(Settings& settings, std::string_view key);

}  // namespace settings
