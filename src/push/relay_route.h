#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/device_record.h"

// Whether a push goes to the device as it is or through the live-channel relay, which turns
// an HLS playlist into one continuous MPEG-TS stream that every TV plays.

// The user's choice: relay HLS where the renderer does not say it plays it, always relay HLS,
// or never relay.
enum class RelayMode { Auto, Always, Never };

// "auto", "always", "never" (letter case ignored); absent for any other text.
std::optional<RelayMode> relayModeNamed(std::string_view text);
std::string_view relayModeName(RelayMode mode);

// Whether the URL's path names an HLS playlist: it ends in ".m3u8" or ".m3u" (letter case
// ignored), the query and fragment not counted.
bool hasHlsPath(std::string_view url);

enum class PushRoute {
    AsIs,
    Relay,
    // The path does not tell: whether the origin serves a playlist decides (ask it, then
    // choose again with the answer).
    AskOrigin,
};

// The route of a URL pushed to a device of kind (DEVICE_KIND_*) whose Sink list says sink.
// originHls is what the origin answered, absent when it has not been asked.
// - Whisperplay receivers play HLS themselves: always as it is; so is everything under
//   Never, and anything but an http:// or https:// URL (nothing the relay could fetch).
// - Auto leaves the URL as it is for a renderer whose Sink list names an HLS type. A
//   renderer that does not say (no ConnectionManager, no answer, not asked yet) is relayed
//   like one that cannot: most TVs cannot play HLS and refuse it or show an error, while
//   every TV plays the relayed MPEG-TS, so relaying costs this machine some bandwidth where
//   pushing as is would cost the user a channel that does not play.
// - Always relays for every renderer.
// - Relayed is only what is HLS: by its path; a path that names another kind of media
//   (".mp4", ".ts", ...) is not; anything else by the origin's answer.
PushRoute choosePushRoute(RelayMode mode, std::int32_t kind, HlsSink sink, std::string_view url,
                          std::optional<bool> originHls = std::nullopt);
