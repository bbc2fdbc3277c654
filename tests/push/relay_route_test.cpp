#include "push/relay_route.h"

#include <gtest/gtest.h>

#include <string>

TEST(RelayRoute, HlsPaths) {
    struct {
        const char* url;
        bool hls;
    } cases[] = {
        {"http://h/live/index.m3u8", true},
        {"http://h/live/INDEX.M3U8?token=a.mp4", true},
        {"https://h/a/list.m3u#x", true},
        {"  http://h/live.m3u8\r\n", true},
        {"http://h/video.mp4?list=.m3u8", false},
        {"http://h/a.m3u8/segment.ts", false},
        {"http://h/live", false},
        {"http://h/m3u8", false},
    };
    for (const auto& c : cases) EXPECT_EQ(hasHlsPath(c.url), c.hls) << c.url;
}

TEST(RelayRoute, ModeNames) {
    EXPECT_EQ(relayModeNamed("auto"), RelayMode::Auto);
    EXPECT_EQ(relayModeNamed("Always"), RelayMode::Always);
    EXPECT_EQ(relayModeNamed("NEVER"), RelayMode::Never);
    EXPECT_EQ(relayModeNamed("yes"), std::nullopt);
    EXPECT_EQ(relayModeNamed(""), std::nullopt);
    for (const RelayMode m : {RelayMode::Auto, RelayMode::Always, RelayMode::Never})
        EXPECT_EQ(relayModeNamed(relayModeName(m)), m);
}

// Every mode against every kind of device, what its Sink list says and how the URL is known
// to be HLS (or not).
TEST(RelayRoute, DecisionTable) {
    constexpr auto R = DEVICE_KIND_AVTRANSPORT;
    constexpr auto W = DEVICE_KIND_WHISPERPLAY;
    using M = RelayMode;
    using S = HlsSink;
    using P = PushRoute;
    const std::string hls = "http://h/live/index.m3u8";
    const std::string plain = "http://h/live/channel";  // the path does not tell
    const std::string mp4 = "http://h/movie.mp4";
    struct {
        RelayMode mode;
        std::int32_t kind;
        HlsSink sink;
        std::string url;
        std::optional<bool> origin;
        PushRoute expected;
    } cases[] = {
        // Auto: relay unless the renderer says it plays HLS.
        {M::Auto, R, S::DoesNotPlay, hls, {}, P::Relay},
        {M::Auto, R, S::Unknown, hls, {}, P::Relay},
        {M::Auto, R, S::NotAsked, hls, {}, P::Relay},
        {M::Auto, R, S::Asking, hls, {}, P::Relay},
        {M::Auto, R, S::Plays, hls, {}, P::AsIs},
        {M::Auto, R, S::Plays, plain, {}, P::AsIs},  // no need to ask the origin
        {M::Auto, R, S::DoesNotPlay, plain, {}, P::AskOrigin},
        {M::Auto, R, S::DoesNotPlay, plain, true, P::Relay},
        {M::Auto, R, S::Unknown, plain, false, P::AsIs},
        {M::Auto, R, S::DoesNotPlay, mp4, false, P::AsIs},
        // A name that tells its media needs no question to the origin.
        {M::Auto, R, S::DoesNotPlay, mp4, {}, P::AsIs},
        {M::Always, R, S::Unknown, "http://h/stream.ts?token=1", {}, P::AsIs},
        {M::Always, R, S::Unknown, "http://h/", {}, P::AskOrigin},
        {M::Always, R, S::Unknown, "http://h", {}, P::AskOrigin},
        // Always: HLS is relayed whatever the renderer says; what is not HLS is not.
        {M::Always, R, S::Plays, hls, {}, P::Relay},
        {M::Always, R, S::DoesNotPlay, hls, {}, P::Relay},
        {M::Always, R, S::Plays, plain, {}, P::AskOrigin},
        {M::Always, R, S::Plays, plain, true, P::Relay},
        {M::Always, R, S::Unknown, mp4, false, P::AsIs},
        // Never, and Whisperplay receivers, whatever else.
        {M::Never, R, S::DoesNotPlay, hls, {}, P::AsIs},
        {M::Never, R, S::Unknown, plain, {}, P::AsIs},
        {M::Auto, W, S::NotAsked, hls, {}, P::AsIs},
        {M::Always, W, S::NotAsked, hls, {}, P::AsIs},
        {M::Always, W, S::NotAsked, plain, {}, P::AsIs},
        // Nothing the relay could fetch.
        {M::Always, R, S::DoesNotPlay, "rtmp://h/live.m3u8", {}, P::AsIs},
        {M::Auto, R, S::Unknown, "udp://@239.1.1.1:1234", {}, P::AsIs},
        {M::Always, R, S::Unknown, "HTTPS://h/x.M3U8", {}, P::Relay},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choosePushRoute(c.mode, c.kind, c.sink, c.url, c.origin), c.expected)
            << relayModeName(c.mode) << " kind " << c.kind << " sink " << static_cast<int>(c.sink)
            << " " << c.url << " origin " << (c.origin ? (*c.origin ? "hls" : "not") : "-");
    }
}
