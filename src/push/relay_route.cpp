/*
 * Turns relay mode names into modes and back, and picks the route of a push: as it is, through the
 * relay, or after asking the origin. choosePushRoute tests in a fixed order. The device kind and
 * Never come first, then the scheme, then Auto with a renderer that plays HLS, then an HLS path,
 * then a path that names another kind of media. Only after all of these does it use the origin's
 * answer.
 */
#include "push/relay_route.h"

#include "common/media_type.h"
#include "common/strings.h"

std::optional<RelayMode> relayModeNamed(std::string_view text) {
    // Each mode is compared with its own name from relayModeName, so the accepted spellings are
    // exactly the names that function returns.
    for (const RelayMode mode : {RelayMode::Auto, RelayMode::Always, RelayMode::Never})
        if (equalsIgnoringCase(text, relayModeName(mode))) return mode;
    return std::nullopt;
}

std::string_view relayModeName(RelayMode mode) {
    switch (mode) {
        case RelayMode::Always:
            return "always";
        case RelayMode::Never:
            return "never";
        // Auto leaves the switch and reaches the final return, and so does any value outside the
        // three cases, so those also read as "auto".
        case RelayMode::Auto:
            break;
    }
    return "auto";
}

bool hasHlsPath(std::string_view url) {
    url = trimWhitespace(url);
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    const auto endsWith = [&](std::string_view suffix) {
        return path.size() >= suffix.size() &&
               equalsIgnoringCase(path.substr(path.size() - suffix.size()), suffix);
    };
    return endsWith(".m3u8") || endsWith(".m3u");
}

PushRoute choosePushRoute(RelayMode mode, std::int32_t kind, HlsSink sink, std::string_view url,
                          std::optional<bool> originHls) {
    if (kind != DEVICE_KIND_AVTRANSPORT || mode == RelayMode::Never) return PushRoute::AsIs;
    const std::string_view trimmed = trimWhitespace(url);
    if (!startsWithIgnoringCase(trimmed, "http://") && !startsWithIgnoringCase(trimmed, "https://"))
        return PushRoute::AsIs;
    if (mode == RelayMode::Auto && sink == HlsSink::Plays) return PushRoute::AsIs;
    if (hasHlsPath(trimmed)) return PushRoute::Relay;
    // A name that says what media it is (clip.mp4, film.mkv) is taken at its word: no push
    // of a plain file waits for its origin to be asked.
    const std::size_t scheme = trimmed.find("://");
    const std::string_view afterScheme = trimmed.substr(scheme + 3);
    const std::size_t slash = afterScheme.find('/');
    if (slash != std::string_view::npos &&
        mediaTypeForName(afterScheme.substr(slash)).kind != MediaKind::Unknown)
        return PushRoute::AsIs;
    // Without an answer the caller must ask the origin and call again with originHls set.
    if (!originHls) return PushRoute::AskOrigin;
    return *originHls ? PushRoute::Relay : PushRoute::AsIs;
}
