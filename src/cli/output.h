#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/device_match.h"

// What korv prints: lines for people and JSON objects for scripts, one per line. Texts are
// UTF-8 here; the console seam turns them into what the terminal shows.
namespace cli {

// text as a JSON string, quotes included. Quotes, backslashes and control characters are
// escaped, and every character beyond ASCII too (\uXXXX, pairs above U+FFFF), so a line reads
// the same through any code page. Malformed UTF-8 comes out as U+FFFD.
std::string jsonString(std::string_view utf8);

// "renderer  192.168.1.20:49152  Living Room  http://192.168.1.20:49152/ctl": kind, address,
// name (or "(no name)") and the control URL where there is one.
std::string deviceHuman(const DeviceEntry& device);
// {"kind":"renderer","name":"Living Room","address":"192.168.1.20:49152","control":"http://..."},
// control null for a receiver.
std::string deviceJson(const DeviceEntry& device);

// A renderer's playback as korv shows it.
struct StatusView {
    std::string state;  // the renderer's transport state word, e.g. PLAYING
    std::string title;  // UTF-8; empty when unknown
    std::optional<long long> position;  // seconds
    std::optional<long long> duration;
    std::optional<int> volume;
    std::optional<bool> mute;
};

// "PLAYING  clip.webm  0:00:12 / 0:01:00  volume 30 (muted)"; "-:--:--" for a time not
// known, no volume part when there is none.
std::string statusHuman(const StatusView& status);
// {"state":"PLAYING","title":"clip.webm","position":12,"duration":60,"volume":30,"mute":false},
// null for what is not known.
std::string statusJson(const StatusView& status);

// What play tells a script, one object per step: "serving" (the file's URL is up),
// "accepted" (the device took the URL), "stopped" (Ctrl-C stopped the renderer), e.g.
// {"event":"accepted","url":"http://...","device":{...as deviceJson}}.
std::string playEventJson(std::string_view event, std::string_view url, const DeviceEntry& device);

// The line a file's playback shows on a terminal: state, position / duration and a bar of
// barWidth cells (empty when the duration is not known).
std::string progressLine(const StatusView& status, int barWidth = 30);

}  // namespace cli
