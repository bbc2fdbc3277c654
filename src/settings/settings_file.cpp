/*
 * Turns Settings into the line-based settings text and back. writeSettings emits the header line
 * with the version, then optional address and last-device lines, the channels-changed flag, one
 * line per channel and device, and the end line. readSettings walks those lines in order, escaping
 * values through appendEscaped on the way out and splitting them at tabs and undoing the escapes
 * through fields and unescape on the way in. Device records pass through rememberDevice, which
 * keys them by deviceKey, so repeated locations collapse into one record. forgetDevice also clears
 * lastDevice when it named the dropped record.
 */
#include "settings/settings_file.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "common/utf.h"

namespace settings {
namespace {

// The trailing blank separates the format name from the version digits that follow it on the same
// line.
constexpr std::string_view kHeader = "korvanstelle-settings ";
constexpr std::string_view kEnd = "end";

// Backslash, tab, CR and LF get letter escapes, and other bytes below 0x20 and DEL become \x with
// two uppercase hex digits (ESC, 0x1B, becomes "\x1B"). Bytes from 0x80 up pass unchanged, so
// UTF-8 stays as written.
void appendEscaped(std::string& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\x";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
}

// Gives -1 for a non-hex character; lower case is accepted even though appendEscaped writes only
// upper case.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A field as written by appendEscaped; nothing for an escape this format does not make.
std::optional<std::string> unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        // A backslash that ends the field has nothing to escape and is refused.
        if (++i == field.size()) return std::nullopt;
        switch (field[i]) {
            case '\\': out += '\\'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 'x': {
                // Fewer than two characters remain after the 'x': for "\x4" (size 3, i at 1), 3 -
                // 1 = 2, so it is refused.
                if (field.size() - i < 3) return std::nullopt;
                const int hi = hexDigit(field[i + 1]);
                const int lo = hexDigit(field[i + 2]);
                if (hi < 0 || lo < 0) return std::nullopt;
                // Two digits make one byte: "\x1B" gives 1 << 4 | 11 = 27.
                out += static_cast<char>(hi << 4 | lo);
                i += 2;
                break;
            }
            default: return std::nullopt;
        }
    }
    // An escape may not make the value other than UTF-8 (a lone \xA0): written back, the
    // file would no longer read.
    if (!isUtf8(out)) return std::nullopt;
    return out;
}

// The value split at its tabs, each part unescaped; nothing when a part does not unescape.
std::optional<std::vector<std::string>> fields(std::string_view value) {
    std::vector<std::string> out;
    for (;;) {
        const std::size_t tab = value.find('\t');
        auto part = unescape(value.substr(0, tab));
        if (!part) return std::nullopt;
        out.push_back(std::move(*part));
        if (tab == std::string_view::npos) return out;
        value.remove_prefix(tab + 1);
    }
}

// At most 9 characters, so any accepted number fits in an int. A sign, a blank or trailing text
// fails the parse or the end check, and zero or a negative number fails the check for at least 1.
bool parseVersion(std::string_view text, int* version) {
    if (text.empty() || text.size() > 9) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *version);
    return ec == std::errc() && end == text.data() + text.size() && *version >= 1;
}

// "IP:PORT" with a port of 1 to 65535 and something before the colon.
bool isAddressAndPort(std::string_view s) {
    // The last colon separates the port, so text before it may hold colons of its own. A port of
    // "65536" parses but fails the range check, and "0080" is read as 80.
    const std::size_t colon = s.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == s.size()) return false;
    const std::string_view port = s.substr(colon + 1);
    if (port.size() > 5) return false;
    int n = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    return ec == std::errc() && end == port.data() + port.size() && n >= 1 && n <= 65535;
}

bool isHttpUrl(std::string_view s) {
    return s.size() > 7 && s.substr(0, 7) == "http://";
}

ReadResult fail(std::string reason) {
    return ReadResult{std::nullopt, std::move(reason)};
}

}  // namespace

bool operator==(const Settings& a, const Settings& b) {
    // Channel rows compare only by name and url.
    const auto sameRows = [](const std::vector<ui::Channel>& x, const std::vector<ui::Channel>& y) {
        return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                          [](const ui::Channel& p, const ui::Channel& q) {
                              return p.name == q.name && p.url == q.url;
                          });
    };
    return a.devices == b.devices && a.lastDevice == b.lastDevice &&
           a.channelsChanged == b.channelsChanged && sameRows(a.channels, b.channels) &&
           a.addressText == b.addressText;
}

// The location alone is the key, so the device's kind and name never affect matching.
std::string deviceKey(const RememberedDevice& device) {
    return device.location;
}

// addressText is written only when present and lastDevice only when non-empty; reading back leaves
// their defaults, so the round trip compares equal. Channels are written even while
// channelsChanged is false.
std::string writeSettings(const Settings& s) {
    std::string out;
    out += kHeader;
    out += std::to_string(kSettingsVersion);
    out += '\n';
    if (s.addressText) {
        out += "address=";
        appendEscaped(out, *s.addressText);
        out += '\n';
    }
    if (!s.lastDevice.empty()) {
        out += "last-device=";
        appendEscaped(out, s.lastDevice);
        out += '\n';
    }
    out += s.channelsChanged ? "channels-changed=1\n" : "channels-changed=0\n";
    for (const ui::Channel& c : s.channels) {
        out += "channel=";
        appendEscaped(out, c.name);
        out += '\t';
        appendEscaped(out, c.url);
        out += '\n';
    }
    for (const RememberedDevice& d : s.devices) {
        // The kind words are exactly the two readSettings accepts.
        out += d.kind == DeviceKind::Renderer ? "device=renderer\t" : "device=whisperplay\t";
        appendEscaped(out, d.location);
        out += '\t';
        appendEscaped(out, d.name);
        out += '\n';
    }
    out += kEnd;
    out += '\n';
    return out;
}

ReadResult readSettings(std::string_view bytes) {
    // A UTF-8 byte-order mark is skipped before the whole text is checked as UTF-8.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (!isUtf8(bytes)) return fail("not UTF-8 text");
    Settings s;
    bool header = false;
    bool ended = false;
    std::size_t lineNumber = 0;
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        std::string_view line = bytes.substr(0, lf);
        bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
        ++lineNumber;
        // CRLF files read the same as LF files.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string where = "line " + std::to_string(lineNumber);
        // Tab is the only control character allowed in a line; a CR anywhere but just before the
        // LF is refused here.
        if (std::any_of(line.begin(), line.end(), [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return (u < 0x20 && c != '\t') || u == 0x7F;
            })) {
            return fail(where + ": control characters");
        }
        // The header must be the very first line; even a blank or comment line before it fails the
        // file.
        if (!header) {
            int version = 0;
            if (line.substr(0, kHeader.size()) != kHeader ||
                !parseVersion(line.substr(kHeader.size()), &version)) {
                return fail("not a settings file");
            }
            // Only a higher version is refused; lower ones cannot pass parseVersion's check for at
            // least 1.
            if (version > kSettingsVersion) return fail("a newer version (" + std::to_string(version) + ")");
            header = true;
            continue;
        }
        // After the end line only blank lines may follow; a comment there fails the file.
        if (ended) {
            if (line.empty()) continue;
            return fail(where + ": text after the end");
        }
        if (line.empty() || line.front() == '#') continue;
        if (line == kEnd) {
            ended = true;
            continue;
        }
        // The first '=' splits the line, so a value may itself contain '='.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return fail(where + ": no '='");
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        // Escapes are checked for every key, so even a skipped unknown key with a bad escape fails
        // the file.
        const auto parts = fields(value);
        if (!parts) return fail(where + ": a bad escape");
        if (key == "address" || key == "last-device") {
            if (parts->size() != 1) return fail(where + ": a tab in a single value");
            (key == "address" ? s.addressText.emplace() : s.lastDevice) = (*parts)[0];
        } else if (key == "channels-changed") {
            // The raw value is checked, so an escaped "\x31" is not accepted as 1.
            if (value != "0" && value != "1") return fail(where + ": not 0 or 1");
            s.channelsChanged = value == "1";
        } else if (key == "channel") {
            if (parts->size() != 2) return fail(where + ": a channel is NAME<TAB>URL");
            s.channels.push_back(ui::Channel{(*parts)[0], (*parts)[1]});
        } else if (key == "device") {
            if (parts->size() != 3) return fail(where + ": a device is KIND<TAB>WHERE<TAB>NAME");
            RememberedDevice d;
            const std::string& kind = (*parts)[0];
            if (kind == "renderer") {
                d.kind = DeviceKind::Renderer;
                if (!isHttpUrl((*parts)[1])) return fail(where + ": a renderer needs an http URL");
            } else if (kind == "whisperplay") {
                d.kind = DeviceKind::Whisperplay;
                if (!isAddressAndPort((*parts)[1])) return fail(where + ": a receiver needs IP:PORT");
            } else {
                return fail(where + ": an unknown device kind");
            }
            d.location = (*parts)[1];
            d.name = (*parts)[2];
            // A second record with the same location replaces the first in place and keeps the
            // first one's position.
            rememberDevice(s, d);
        }
        // Other keys: a later version's additions, skipped.
    }
    // Reached only when no bytes remain after the byte-order mark, since any first line that is
    // not the header has already failed.
    if (!header) return fail("empty");
    // The header was read but no end line followed.
    if (!ended) return fail("cut short (no end line)");
    return ReadResult{std::move(s), {}};
}

// A linear search keeps the devices in first-remembered order, with at most one record per key.
void rememberDevice(Settings& settings, const RememberedDevice& device) {
    const std::string key = deviceKey(device);
    for (RememberedDevice& d : settings.devices) {
        if (deviceKey(d) == key) {
            d = device;
            return;
        }
    }
    settings.devices.push_back(device);
}

bool forgetDevice(Settings& settings, std::string_view key) {
    const auto it = std::find_if(settings.devices.begin(), settings.devices.end(),
                                 [&](const RememberedDevice& d) { return deviceKey(d) == key; });
    if (it == settings.devices.end()) return false;
    settings.devices.erase(it);
    // lastDevice is cleared only when it named this very key; other values are left alone.
    if (settings.lastDevice == key) settings.lastDevice.clear();
    return true;
}

}  // namespace settings
