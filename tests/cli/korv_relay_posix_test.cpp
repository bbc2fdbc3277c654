// CTest label: threads
// korv relay as a user runs it: the stream it prints is read by ffprobe, and Ctrl-C ends it.
#include <gtest/gtest.h>

#include <string>

#include "support/client_tools.h"
#include "support/hls_origin.h"
#include "support/korv_program.h"

namespace {

// Runs korv relay from a shell script against a local HLS origin, then checks that ffprobe read
// the address korv printed and that SIGINT ends korv with status 0.
TEST(KorvRelay, PrintsAnAddressAPlayerReadsAndEndsOnCtrlC) {
    // The test is skipped rather than failed when either tool is missing.
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!clients::toolAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
    clients::ScratchDir dir;
    const origin::Made made = origin::makeHls(dir, "ch", 4, false);
    ASSERT_TRUE(made.ok) << made.error;
    origin::HlsOrigin origin;
    // A live channel that never ends: the relay runs until it is interrupted.
    std::string live = made.playlist;
    // Erasing from the end marker's position drops it and everything after it, so the playlist no
    // longer says it has ended.
    live.erase(live.find("#EXT-X-ENDLIST"));
    // 25 and 24 are the lengths of the lines replaced, newline included, so these steps expect
    // makeHls to have written exactly those lines.
    live.replace(live.find("#EXT-X-PLAYLIST-TYPE:VOD\n"), 25, "");
    // A long target duration: the playlist may stay as it is for the test's length.
    live.replace(live.find("#EXT-X-TARGETDURATION:1\n"), 24, "#EXT-X-TARGETDURATION:10\n");
    origin.set("/tv/ch.m3u8", {200, live, "application/vnd.apple.mpegurl", ""});
    for (std::size_t i = 0; i < made.segments.size(); ++i)
        origin.set("/tv/" + made.segments[i], {200, made.bytes[i], "video/mp2t", ""});

    const std::string out = dir.shellPath("korv.out");
    // The script starts korv in the background and polls its output up to 100 times, 0.1 s apart,
    // for a .ts address. It drops the leading 'at ' with cut -c4-, probes that address with a 15 s
    // limit, then sends SIGINT and echoes korv's exit status.
    const std::string script =
        clients::shellQuote(korvprog::program()) + " relay " +
        clients::shellQuote(origin.url("/tv/ch.m3u8")) + " --port 0 >" + clients::shellQuote(out) +
        " 2>&1 & pid=$!\n"
        "for i in $(seq 100); do grep -q 'http://.*\\.ts' " + clients::shellQuote(out) +
        " && break; sleep 0.1; done\n"
        "url=$(grep -o 'at http://[^ ]*\\.ts' " + clients::shellQuote(out) + " | cut -c4-)\n"
        "echo url=$url\n"
        "timeout 15 ffprobe -v error -probesize 65536 -analyzeduration 1000000 -show_entries stream=codec_type,codec_name -of csv=p=0 \"$url\"\n"
        "echo probe=$?\n"
        "kill -INT $pid; wait $pid; echo exit=$?\n";
    std::string output;
    // The script's status is that of its last echo, so the echoed probe= and exit= values checked
    // below carry the real results.
    ASSERT_EQ(clients::runShell(script, &output, 30000), 0) << output;
    EXPECT_NE(output.find("url=http://"), std::string::npos) << output;
    EXPECT_NE(output.find("h264"), std::string::npos) << output;
    EXPECT_NE(output.find("probe=0"), std::string::npos) << output;
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
    const std::string printed = clients::readFile(dir.local("korv.out"));
    EXPECT_NE(printed.find("as video/mp2t at http://"), std::string::npos) << printed;
}

TEST(KorvRelay, AChannelThatCannotBeRelayedEndsWithANetworkError) {
    origin::HlsOrigin origin;
    origin.set("/page.m3u8", {200, "<html></html>", "text/html", ""});
    // An HTML body is served at an .m3u8 path, so korv must stop with exit 4 instead of relaying
    // it.
    const korvprog::Run r = korvprog::korv({"relay", origin.url("/page.m3u8"), "--port", "0"}, 20000);
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_NE(r.err.find("not an HLS playlist"), std::string::npos) << r.err;
}

}  // namespace
