#include "cli/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using cli::Verb;

namespace {

using Words = std::vector<std::string>;

cli::Invocation accepted(const Words& words) {
    const cli::ParseResult r = cli::parseArguments(words);
    EXPECT_TRUE(r.invocation) << ::testing::PrintToString(words) << ": " << r.error;
    EXPECT_EQ(r.error, "");
    return r.invocation.value_or(cli::Invocation{});
}

}  // namespace

TEST(KorvArguments, GoodUsagesGiveTheirCommandAndValues) {
    cli::Invocation i = accepted({"list"});
    EXPECT_EQ(i.verb, Verb::List);
    EXPECT_EQ(i.waitSeconds, 5);
    EXPECT_FALSE(i.json);

    i = accepted({"list", "--json", "--wait", "2"});
    EXPECT_TRUE(i.json);
    EXPECT_EQ(i.waitSeconds, 2);
    EXPECT_EQ(accepted({"list", "--wait=600"}).waitSeconds, 600);

    // Options may stand before the words, and a title may hold blanks and '='.
    i = accepted({"play", "--title", "Film = gut", "客厅", "http://h/a.mp4"});
    EXPECT_EQ(i.verb, Verb::Play);
    EXPECT_EQ(i.device, "客厅");
    EXPECT_EQ(i.source, "http://h/a.mp4");
    EXPECT_EQ(i.title, "Film = gut");
    EXPECT_EQ(accepted({"play", "tv", "/tmp/a b.mp4", "--title=x"}).title, "x");
    EXPECT_FALSE(accepted({"play", "tv", "a.mp4"}).title);
    // The relay choice, by name or after '='; without it, none.
    EXPECT_EQ(accepted({"play", "tv", "http://h/live.m3u8", "--relay", "always"}).relay,
              RelayMode::Always);
    EXPECT_EQ(accepted({"play", "--relay=Auto", "tv", "http://h/live.m3u8"}).relay, RelayMode::Auto);
    EXPECT_EQ(accepted({"play", "tv", "http://h/a", "--relay", "never"}).relay, RelayMode::Never);
    EXPECT_FALSE(accepted({"play", "tv", "http://h/live.m3u8"}).relay);
    // Several files: a queue, in the order given; a subtitle file, or none.
    i = accepted({"play", "tv", "1.mp4", "--subtitles", "s.ass", "2.mkv", "3.mp3"});
    EXPECT_EQ(i.source, "1.mp4");
    EXPECT_EQ(i.sources, (std::vector<std::string>{"1.mp4", "2.mkv", "3.mp3"}));
    EXPECT_EQ(i.subtitles, "s.ass");
    EXPECT_EQ(accepted({"play", "tv", "a.mp4", "--subtitles=none"}).subtitles, "none");
    EXPECT_FALSE(accepted({"play", "tv", "a.mp4"}).subtitles);

    EXPECT_EQ(accepted({"pause", "tv"}).verb, Verb::Pause);
    EXPECT_EQ(accepted({"resume", "tv"}).verb, Verb::Resume);
    EXPECT_EQ(accepted({"stop", "10.0.0.2:49494", "--wait", "1"}).device, "10.0.0.2:49494");

    i = accepted({"seek", "tv", "0:01:23"});
    EXPECT_EQ(i.verb, Verb::Seek);
    EXPECT_EQ(i.position, 83);

    EXPECT_FALSE(accepted({"volume", "tv"}).volume);
    EXPECT_EQ(accepted({"volume", "tv", "0"}).volume, 0);
    EXPECT_EQ(accepted({"volume", "tv", "100"}).volume, 100);
    EXPECT_TRUE(accepted({"mute", "tv", "on"}).mute);
    EXPECT_FALSE(accepted({"mute", "tv", "off"}).mute);

    i = accepted({"status", "tv", "--watch", "--json"});
    EXPECT_EQ(i.verb, Verb::Status);
    EXPECT_TRUE(i.watch);
    EXPECT_TRUE(i.json);

    i = accepted({"playlist", "dedup", "in.m3u8", "out.txt"});
    EXPECT_EQ(i.verb, Verb::PlaylistDedup);
    EXPECT_EQ(i.source, "in.m3u8");
    EXPECT_EQ(i.destination, "out.txt");
    EXPECT_EQ(accepted({"playlist", "convert", "a.txt", "b.m3u8"}).verb, Verb::PlaylistConvert);
    i = accepted({"relay", "http://h/live/index.m3u8"});
    EXPECT_EQ(i.verb, Verb::Relay);
    EXPECT_EQ(i.source, "http://h/live/index.m3u8");
    EXPECT_EQ(i.port, 11661);
    EXPECT_EQ(accepted({"relay", "--port", "0", "https://h/x.m3u8"}).port, 0);
    EXPECT_EQ(accepted({"relay", "https://h/x.m3u8", "--port=8080"}).port, 8080);
}

TEST(KorvArguments, HelpAnywhereAsksForTheCommandsHelp) {
    const struct {
        Words words;
        std::string topic;
    } cases[] = {
        {{"--help"}, ""},
        {{"-h"}, ""},
        {{"help"}, ""},
        {{"help", "seek"}, "seek"},
        {{"seek", "--help"}, "seek"},
        {{"play", "tv", "-h"}, "play"},
        // Help wins over what else is wrong on the line.
        {{"volume", "tv", "200", "--help"}, "volume"},
        {{"playlist", "--help"}, "playlist"},
        {{"playlist", "dedup", "--help"}, "playlist"},
    };
    for (const auto& c : cases) {
        const cli::Invocation i = accepted(c.words);
        EXPECT_EQ(i.verb, Verb::Help) << ::testing::PrintToString(c.words);
        EXPECT_EQ(i.helpTopic, c.topic) << ::testing::PrintToString(c.words);
    }
    // Every command's help names its own usage; the program's names every command.
    for (const char* topic : {"list", "play", "pause", "resume", "stop", "seek", "volume", "mute",
                              "status", "playlist", "relay"}) {
        EXPECT_NE(cli::helpText(topic).find(std::string("korv ") + topic), std::string::npos) << topic;
        EXPECT_NE(cli::helpText("").find(topic), std::string::npos) << topic;
    }
    EXPECT_EQ(cli::helpText("nonsense"), cli::helpText(""));
}

TEST(KorvArguments, BadUsagesAreRefusedWithOneLineThatSaysWhy) {
    const struct {
        Words words;
        std::string error;
    } cases[] = {
        {{}, "no command given"},
        {{"cast", "tv"}, "unknown command 'cast'"},
        {{"dedup", "a.txt", "b.txt"}, "unknown command 'dedup'"},
        {{"playlist"}, "playlist needs dedup or convert"},
        {{"playlist", "sort", "a", "b"}, "unknown playlist command 'sort'"},
        {{"playlist", "dedup", "a.txt"}, "playlist dedup: too few arguments"},
        {{"list", "extra"}, "list: too many arguments"},
        {{"pause"}, "pause: too few arguments"},
        {{"pause", "tv", "now"}, "pause: too many arguments"},
        {{"play", "tv"}, "play: too few arguments"},
        {{"play", "", "x.mp4"}, "play: DEVICE is empty"},
        {{"play", "tv", ""}, "play: the URL or FILE is empty"},
        {{"play", "tv", "a.mp4", ""}, "play: the URL or FILE is empty"},
        {{"play", "tv", "a.mp4", "http://h/b.mp4"}, "play: several items must all be files"},
        {{"play", "tv", "http://h/b.mp4", "--subtitles", "a.srt"},
         "play: --subtitles goes with a local video"},
        {{"play", "tv", "a.mp4", "--subtitles="}, "--subtitles takes a FILE or none"},
        {{"play", "tv", "a.mp4", "--subtitles"}, "--subtitles needs a value"},
        {{"status", "tv", "--subtitles", "a.srt"}, "status does not take --subtitles"},
        {{"pause", "tv", "--json"}, "pause does not take --json"},
        {{"list", "--title", "x"}, "list does not take --title"},
        {{"status", "tv", "--verbose"}, "status does not take --verbose"},
        {{"list", "--wait"}, "--wait needs a value"},
        {{"list", "--wait", "0"}, "--wait takes whole seconds from 1 to 600"},
        {{"list", "--wait", "601"}, "--wait takes whole seconds from 1 to 600"},
        {{"list", "--wait", "2.5"}, "--wait takes whole seconds from 1 to 600"},
        {{"list", "--json=yes"}, "--json takes no value"},
        {{"seek", "tv", "1:60"}, "seek: '1:60' is no position (83, 1:23 or 0:01:23)"},
        {{"volume", "tv", "101"}, "volume: '101' is not a volume from 0 to 100"},
        {{"volume", "tv", "-1"}, "volume: '-1' is not a volume from 0 to 100"},
        {{"mute", "tv", "yes"}, "mute: say on or off"},
        {{"play", "tv", "http://h/a.m3u8", "--relay"}, "--relay needs a value"},
        {{"play", "tv", "http://h/a.m3u8", "--relay", "yes"}, "--relay takes auto, always or never"},
        {{"play", "tv", "http://h/a.m3u8", "--relay="}, "--relay takes auto, always or never"},
        {{"play", "tv", "a.m3u8", "--relay", "always"}, "play: --relay is for a URL"},
        {{"status", "tv", "--relay", "auto"}, "status does not take --relay"},
        {{"relay"}, "relay: too few arguments"},
        {{"relay", "/tmp/a.m3u8"}, "relay: '/tmp/a.m3u8' is not a URL"},
        {{"relay", "http://h/a.m3u8", "--port", "65536"}, "--port takes a port from 0 (any free one) to 65535"},
        {{"relay", "http://h/a.m3u8", "--wait", "2"}, "relay does not take --wait"},
        {{"play", "tv", "http://h/a.m3u8", "--port", "1"}, "play does not take --port"},
    };
    for (const auto& c : cases) {
        const cli::ParseResult r = cli::parseArguments(c.words);
        EXPECT_FALSE(r.invocation) << ::testing::PrintToString(c.words);
        EXPECT_EQ(r.error, c.error) << ::testing::PrintToString(c.words);
    }
}

TEST(KorvArguments, PositionsInSecondsMinutesAndHours) {
    const struct {
        const char* text;
        std::optional<long long> seconds;
    } cases[] = {
        {"83", 83},
        {"1:23", 83},
        {"0:01:23", 83},
        {"01:23", 83},
        {"0", 0},
        {"2:00:00", 7200},
        {"125:00", 7500},  // the first part counts as far as it goes
        {"1:2:3", 3723},
        {"", std::nullopt},
        {"1:", std::nullopt},
        {":23", std::nullopt},
        {"1:60", std::nullopt},
        {"1:023", std::nullopt},
        {"0:01:23:00", std::nullopt},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {" 83", std::nullopt},
        {"1h", std::nullopt},
        {"9999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::parsePosition(c.text), c.seconds) << c.text;
}

TEST(KorvArguments, UrlsHaveASchemeAndFilesDoNot) {
    EXPECT_TRUE(cli::isUrl("http://10.0.0.1/a.mp4"));
    EXPECT_TRUE(cli::isUrl("rtsp://cam/live"));
    EXPECT_TRUE(cli::isUrl("HTTPS://h/x"));
    EXPECT_FALSE(cli::isUrl("/home/me/film.mp4"));
    EXPECT_FALSE(cli::isUrl("C:\\Videos\\film.mp4"));
    EXPECT_FALSE(cli::isUrl("://x"));
    EXPECT_FALSE(cli::isUrl("my film://x.mp4"));
    EXPECT_FALSE(cli::isUrl("1http://x"));
}
