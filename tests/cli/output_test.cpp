/*
 * Checks the exact text the command line prints: escaped JSON strings, device entries as lines and
 * as JSON, a play event, and a player's status in three shapes. Each formatter is given a struct
 * built by hand and compared with whole strings. The play event nests the same device JSON, and
 * jsonString's escaping shows in every JSON expectation, which is why those contain only ASCII.
 */
#include "cli/output.h"

#include <gtest/gtest.h>

TEST(KorvOutput, JsonStringsEscapeQuotesControlsAndEverythingBeyondAscii) {
    // The explicit length 9 counts nul, the NUL, bell and 0x07, so the NUL stays inside the text
    // instead of ending the literal there.
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"Living Room", "\"Living Room\""},
        {"", "\"\""},
        {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {std::string("nul\0bell\x07", 9) + "\x1f\x7f", "\"nul\\u0000bell\\u0007\\u001f\\u007f\""},
        {"客厅", "\"\\u5ba2\\u5385\""},
        {"Büro", "\"B\\u00fcro\""},
        {"\xF0\x9F\x93\xBA TV", "\"\\ud83d\\udcfa TV\""},  // a pair above U+FFFF
        {"bad \xC3 byte", "\"bad \\ufffd byte\""},
        {"</script>", "\"</script>\""},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::jsonString(c.text), c.json) << c.text;
}

// The human line joins kind, address, name and control URL with two spaces, and the ip field shows
// in neither form. A receiver with no name prints '(no name)' but an empty JSON name, and its
// empty control URL becomes null.
TEST(KorvOutput, DevicesAsLinesAndAsJson) {
    cli::DeviceEntry r;
    r.kind = DEVICE_KIND_AVTRANSPORT;
    r.name = "客厅 \"TV\"";
    r.ip = "10.0.0.2";
    r.address = "10.0.0.2:49494";
    r.controlUrl = "http://10.0.0.2:49494/ctl";
    EXPECT_EQ(cli::deviceHuman(r), "renderer  10.0.0.2:49494  客厅 \"TV\"  http://10.0.0.2:49494/ctl");
    EXPECT_EQ(cli::deviceJson(r),
              "{\"kind\":\"renderer\",\"name\":\"\\u5ba2\\u5385 \\\"TV\\\"\",\"address\":\"10.0.0.2:"
              "49494\",\"control\":\"http://10.0.0.2:49494/ctl\"}");

    cli::DeviceEntry w;
    w.kind = DEVICE_KIND_WHISPERPLAY;
    w.ip = "10.0.0.4";
    w.address = "10.0.0.4:53725";
    EXPECT_EQ(cli::deviceHuman(w), "receiver  10.0.0.4:53725  (no name)");
    EXPECT_EQ(cli::deviceJson(w),
              "{\"kind\":\"receiver\",\"name\":\"\",\"address\":\"10.0.0.4:53725\",\"control\":null}");
}

TEST(KorvOutput, PlayStepsAsJson) {
    cli::DeviceEntry r;
    r.kind = DEVICE_KIND_AVTRANSPORT;
    r.name = "TV";
    r.ip = "10.0.0.2";
    r.address = "10.0.0.2:49494";
    // The device object nested under device is the one deviceJson writes, and the URL's percent
    // escapes pass through unchanged.
    EXPECT_EQ(cli::playEventJson("serving", "http://10.0.0.1:11661/t/%E7%89%87.mp4", r),
              "{\"event\":\"serving\",\"url\":\"http://10.0.0.1:11661/t/%E7%89%87.mp4\",\"device\":"
              "{\"kind\":\"renderer\",\"name\":\"TV\",\"address\":\"10.0.0.2:49494\",\"control\":null}}");
}

TEST(KorvOutput, StatusLinesJsonAndTheProgressBar) {
    cli::StatusView playing;
    playing.state = "PLAYING";
    playing.title = "片段 clip.webm";
    playing.position = 83;
    playing.duration = 300;
    playing.volume = 30;
    playing.mute = false;
    cli::StatusView muted = playing;
    muted.mute = true;
    // What the renderer did not tell is unknown, not zero.
    cli::StatusView stopped;
    // Only the state is set, so every other field prints as null in JSON and as -:--:-- in the
    // text forms.
    stopped.state = "STOPPED";
    // A position past the duration fills the bar and no more; a live stream has no bar.
    cli::StatusView over = playing;
    over.position = 400;
    cli::StatusView live = playing;
    // A duration of 0 still prints as 0:00:00 in the human line; only the bar is dropped.
    live.duration = 0;

    // Worked bar of width 10: 83 / 300 of 10 is about 2.77 and gives two '#', so the fill rounds
    // down. 400 / 300 would give 13, which stops at 10.
    const struct {
        const cli::StatusView& view;
        std::string human, json, bar;
    } cases[] = {
        {playing, "PLAYING  片段 clip.webm  0:01:23 / 0:05:00  volume 30",
         "{\"state\":\"PLAYING\",\"title\":\"\\u7247\\u6bb5 clip.webm\",\"position\":83,"
         "\"duration\":300,\"volume\":30,\"mute\":false}",
         "PLAYING  0:01:23 / 0:05:00  [##--------]"},
        {muted, "PLAYING  片段 clip.webm  0:01:23 / 0:05:00  volume 30 (muted)",
         "{\"state\":\"PLAYING\",\"title\":\"\\u7247\\u6bb5 clip.webm\",\"position\":83,"
         "\"duration\":300,\"volume\":30,\"mute\":true}",
         "PLAYING  0:01:23 / 0:05:00  [##--------]"},
        {stopped, "STOPPED  -:--:-- / -:--:--",
         "{\"state\":\"STOPPED\",\"title\":null,\"position\":null,\"duration\":null,"
         "\"volume\":null,\"mute\":null}",
         "STOPPED  -:--:-- / -:--:--"},
        {over, "PLAYING  片段 clip.webm  0:06:40 / 0:05:00  volume 30",
         "{\"state\":\"PLAYING\",\"title\":\"\\u7247\\u6bb5 clip.webm\",\"position\":400,"
         "\"duration\":300,\"volume\":30,\"mute\":false}",
         "PLAYING  0:06:40 / 0:05:00  [##########]"},
        {live, "PLAYING  片段 clip.webm  0:01:23 / 0:00:00  volume 30",
         "{\"state\":\"PLAYING\",\"title\":\"\\u7247\\u6bb5 clip.webm\",\"position\":83,"
         "\"duration\":0,\"volume\":30,\"mute\":false}",
         "PLAYING  0:01:23 / 0:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::statusHuman(c.view), c.human);
        EXPECT_EQ(cli::statusJson(c.view), c.json);
        EXPECT_EQ(cli::progressLine(c.view, 10), c.bar);
    }
}
