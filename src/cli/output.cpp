/*
 * Formats what korv prints: device and status lines for people, one-line JSON objects for scripts,
 * and the live progress line. Every JSON string goes through jsonString, which escapes per UTF-16
 * code unit so the output stays plain ASCII. A value that is not known becomes null in JSON, and
 * in human lines either -:--:-- or a missing part. The small helpers number, clock and times share
 * that rule across the functions.
 */
#include "cli/output.h"

#include <algorithm>

#include "common/utf.h"
#include "push/control_soap.h"

namespace cli {
namespace {

// Writes an optional integer as a JSON number or null: 60 gives "60", no value gives "null".
std::string number(const std::optional<long long>& value) {
    return value ? std::to_string(*value) : "null";
}

// An unknown time gets a placeholder shaped like formatHms's "0:00:12", so it reads as a time
// column.
std::string clock(const std::optional<long long>& seconds) {
    return seconds ? formatHms(*seconds) : "-:--:--";
}

std::string times(const StatusView& s) {
    return clock(s.position) + " / " + clock(s.duration);
}

}  // namespace

std::string jsonString(std::string_view utf8) {
    static constexpr char hex[] = "0123456789abcdef";
    const std::u16string text = utf8ToUtf16(utf8);
    std::string out = "\"";
    for (char16_t c : text) {
        switch (c) {
            case u'"':
                out += "\\\"";
                continue;
            case u'\\':
                out += "\\\\";
                continue;
            case u'\n':
                out += "\\n";
                continue;
            case u'\r':
                out += "\\r";
                continue;
            case u'\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(c >> shift) & 15]);
    }
    out += "\"";
    return out;
}

std::string deviceHuman(const DeviceEntry& device) {
    std::string line = std::string(kindWord(device.kind)) + "  " + device.address + "  " +
                       (device.name.empty() ? "(no name)" : device.name);
    // An entry without a control URL ends at its name, with no trailing separator.
    if (!device.controlUrl.empty()) line += "  " + device.controlUrl;
    return line;
}

std::string deviceJson(const DeviceEntry& device) {
    return "{\"kind\":" + jsonString(kindWord(device.kind)) + ",\"name\":" + jsonString(device.name) +
           ",\"address\":" + jsonString(device.address) + ",\"control\":" +
           (device.controlUrl.empty() ? "null" : jsonString(device.controlUrl)) + "}";
}

std::string playEventJson(std::string_view event, std::string_view url, const DeviceEntry& device) {
    return "{\"event\":" + jsonString(event) + ",\"url\":" + jsonString(url) +
           ",\"device\":" + deviceJson(device) + "}";
}

std::string statusHuman(const StatusView& s) {
    std::string line = s.state.empty() ? "UNKNOWN" : s.state;
    if (!s.title.empty()) line += "  " + s.title;
    line += "  " + times(s);
    if (s.volume) line += "  volume " + std::to_string(*s.volume);
    // When a volume is shown, muted is appended to it as "volume 30 (muted)"; otherwise it stands
    // alone as "  muted". Mute false or unknown adds nothing.
    if (s.mute && *s.mute) line += s.volume ? " (muted)" : "  muted";
    return line;
}

std::string statusJson(const StatusView& s) {
    std::string mute = "null";
    if (s.mute) mute = *s.mute ? "true" : "false";
    // state is always written as a string ("" when unknown), while an empty title becomes null,
    // and volume and mute become null when not reported.
    return "{\"state\":" + jsonString(s.state) + ",\"title\":" +
           (s.title.empty() ? "null" : jsonString(s.title)) + ",\"position\":" + number(s.position) +
           ",\"duration\":" + number(s.duration) + ",\"volume\":" +
           (s.volume ? std::to_string(*s.volume) : "null") + ",\"mute\":" + mute + "}";
}

std::string progressLine(const StatusView& s, int barWidth) {
    std::string line = (s.state.empty() ? "UNKNOWN" : s.state) + "  " + times(s);
    // Without a positive duration no fraction can be formed, so only state and times are shown;
    // this also keeps the division below from dividing by zero.
    if (!s.duration || *s.duration <= 0 || barWidth <= 0) return line;
    // Clamped to the duration so the bar never runs past barWidth cells; an unknown position
    // counts as 0.
    const long long position = s.position ? std::min(*s.position, *s.duration) : 0;
    // Integer division rounds down: position 12 of duration 60 with 30 cells fills 6 with '#' and
    // leaves 24 '-'.
    const auto filled = static_cast<int>(position * barWidth / *s.duration);
    line += "  [" + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(barWidth - filled), '-') + "]";
    return line;
}

}  // namespace cli
