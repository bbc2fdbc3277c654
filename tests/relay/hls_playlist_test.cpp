/*
 * Checks the HLS playlist parser, the variant chooser and its label, the URI resolver and the
 * segment scheduler against small hand-written playlists. The two helpers at the top wrap
 * parseHlsPlaylist, whose result holds either a parsed playlist or an error string: one expects a
 * parse and the other a refusal. The scheduler tests build synthetic live windows with live() and
 * feed them to SegmentSchedule::update one after another. Each step's expectations depend on what
 * earlier updates on the same schedule already handed out.
 */
#include "relay/hls_playlist.h"

#include <gtest/gtest.h>

#include <string>

#include "relay/segment_schedule.h"
#include "relay/uri.h"

namespace relay {
namespace {

// Returns the parsed playlist, or records a non-fatal failure with the error text and returns an
// empty playlist, so the test's later expectations still run and report.
HlsPlaylist parsed(std::string_view text) {
    auto r = parseHlsPlaylist(text);
    if (auto* error = std::get_if<std::string>(&r)) ADD_FAILURE() << *error;
    return std::holds_alternative<HlsPlaylist>(r) ? std::get<HlsPlaylist>(r) : HlsPlaylist{};
}

// Returns the refusal text; the marker "(read)" stands for a successful parse, so tests assert a
// refusal by expecting anything other than it.
std::string refusal(std::string_view text) {
    auto r = parseHlsPlaylist(text);
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "(read)";
}

TEST(HlsPlaylist, MediaPlaylistWithCrLfBomKeysAndMap) {
    // The text opens with a UTF-8 byte order mark and uses CRLF line ends. It also has a title
    // containing a comma, a blank line, a comment line, a URI padded with spaces, and a key that
    // is switched on and later off, all of which the parser must get through.
    const HlsPlaylist p = parsed(
        "\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-VERSION:7\r\n#EXT-X-TARGETDURATION:6\r\n"
        "#EXT-X-MEDIA-SEQUENCE:1041\r\n#EXT-X-MAP:URI=\"init.mp4\"\r\n"
        "#EXTINF:5.96,title, with comma\r\nseg1041.m4s\r\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example/key?id=1,2\",IV=0x0A0b\r\n"
        "#EXTINF:6,\r\n\r\n# a comment between\r\n  seg1042.m4s  \r\n"
        "#EXT-X-KEY:METHOD=NONE\r\n#EXTINF:4.5\r\nhttp://cdn.example/seg1043.m4s?t=9\r\n"
        "#EXT-X-ENDLIST\r\n");
    EXPECT_EQ(p.kind, HlsPlaylist::Kind::Media);
    EXPECT_EQ(p.targetDuration, 6);
    // Segment sequence numbers start at EXT-X-MEDIA-SEQUENCE and count up by one per EXTINF, so
    // the third segment is 1043.
    EXPECT_EQ(p.mediaSequence, 1041u);
    EXPECT_TRUE(p.endList);
    ASSERT_EQ(p.segments.size(), 3u);
    EXPECT_EQ(p.segments[0].sequence, 1041u);
    EXPECT_DOUBLE_EQ(p.segments[0].duration, 5.96);
    EXPECT_EQ(p.segments[0].uri, "seg1041.m4s");
    // The first key tag comes after the first segment's URI, so it applies only from the second
    // segment on.
    EXPECT_EQ(p.segments[0].key.method, HlsKey::Method::None);
    EXPECT_EQ(p.segments[1].uri, "seg1042.m4s");
    EXPECT_EQ(p.segments[1].key.method, HlsKey::Method::Aes128);
    // The comma inside the quoted URI must not split the attribute.
    EXPECT_EQ(p.segments[1].key.uri, "https://k.example/key?id=1,2");
    // IV=0x0A0b is two bytes written in mixed case; it is right-aligned into a 16-byte IV, so the
    // bytes land at indexes 14 and 15 and the rest are zero.
    ASSERT_TRUE(p.segments[1].key.iv);
    EXPECT_EQ((*p.segments[1].key.iv)[14], 0x0A);
    EXPECT_EQ((*p.segments[1].key.iv)[15], 0x0B);
    EXPECT_EQ((*p.segments[1].key.iv)[0], 0);
    EXPECT_EQ(p.segments[2].sequence, 1043u);
    // METHOD=NONE turns encryption off again for the segments after it.
    EXPECT_EQ(p.segments[2].key.method, HlsKey::Method::None);
    // The single EXT-X-MAP precedes every segment, so each one carries its URI as the init
    // section.
    for (const auto& s : p.segments) EXPECT_EQ(s.mapUri, "init.mp4");
}

// Each key tag is placed before one segment. Methods and key formats that cannot be decrypted, and
// an IV that is not hex, come out as Other, while the identity key format still counts as AES-128.
TEST(HlsPlaylist, KeyMethodsWeCannotDecryptAreMarked) {
    struct Case {
        const char* tag;
        HlsKey::Method method;
    } cases[] = {
        {"#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"", HlsKey::Method::SampleAes},
        {"#EXT-X-KEY:METHOD=ROT13,URI=\"k\"", HlsKey::Method::Other},
        {"#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0xZZ", HlsKey::Method::Other},
        {"#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"com.vendor.drm\"", HlsKey::Method::Other},
        {"#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"identity\"", HlsKey::Method::Aes128},
    };
    for (const Case& c : cases) {
        const HlsPlaylist p = parsed(std::string("#EXTM3U\n#EXT-X-TARGETDURATION:2\n") + c.tag +
                                     "\n#EXTINF:2,\na.ts\n");
        ASSERT_EQ(p.segments.size(), 1u) << c.tag;
        EXPECT_EQ(p.segments[0].key.method, c.method) << c.tag;
    }
}

TEST(HlsPlaylist, MasterPlaylistVariantsAndTheChoice) {
    const HlsPlaylist p = parsed(
        "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"audio.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS=\"avc1.4d401e,mp4a.40.2\"\n"
        "low/index.m3u8\n"
        "#EXT-X-STREAM-INF:RESOLUTION=1280x720,BANDWIDTH=2100000\nmid/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=9000000,RESOLUTION=3840x2160\nuhd/index.m3u8\n"
        "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=99999999,URI=\"iframes.m3u8\"\n");
    ASSERT_EQ(p.kind, HlsPlaylist::Kind::Master);
    // The audio rendition and the I-frame stream are not counted as variants.
    ASSERT_EQ(p.variants.size(), 3u);
    EXPECT_EQ(p.variants[1].uri, "mid/index.m3u8");
    // RESOLUTION written before BANDWIDTH still parses, so attribute order does not matter.
    EXPECT_EQ(p.variants[1].bandwidth, 2100000u);
    EXPECT_EQ(p.variants[1].width, 1280);
    // The chooser takes the highest bandwidth among variants whose resolution fits 1920x1080; the
    // 3840x2160 one is faster but too large.
    EXPECT_EQ(chooseVariant(p.variants), 1u);  // 4K does not fit 1080p
    // The label is the resolution, then the bandwidth in megabits with one decimal: 2100000
    // becomes 2.1 Mbps.
    EXPECT_EQ(variantText(p.variants[1]), "1280x720 2.1 Mbps");
}

TEST(HlsPlaylist, VariantChoiceTable) {
    using V = std::vector<HlsVariant>;
    struct Case {
        V variants;
        // The index chooseVariant should return, or nullopt when there is nothing to choose.
        std::optional<std::size_t> want;
    } cases[] = {
        {{}, std::nullopt},
        // None says a resolution: the highest bandwidth.
        {{{"a", 500, 0, 0}, {"b", 1500, 0, 0}, {"c", 900, 0, 0}}, 1},
        // 1920x1080 itself fits; 2560x1440 does not, however fast.
        {{{"a", 5000, 1920, 1080}, {"b", 8000, 2560, 1440}}, 0},
        // Nothing fits: the highest of all.
        {{{"a", 5000, 2560, 1440}, {"b", 8000, 3840, 2160}}, 1},
        // A variant without resolution beside ones that say (audio-only, mostly): not taken.
        {{{"a", 64, 0, 0}, {"b", 3000, 1280, 720}, {"c", 99999, 0, 0}}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(chooseVariant(c.variants), c.want);
    // Each part of the label is left out when it is zero, so both zero gives an empty label;
    // 640000 rounds to 0.6 Mbps.
    EXPECT_EQ(variantText({"x", 0, 0, 0}), "");
    EXPECT_EQ(variantText({"x", 640000, 0, 0}), "0.6 Mbps");
    EXPECT_EQ(variantText({"x", 0, 720, 576}), "720x576");
}

TEST(HlsPlaylist, RefusesWhatIsNotHls) {
    EXPECT_NE(refusal("<html>404</html>"), "(read)");
    EXPECT_NE(refusal(""), "(read)");
    // A channel list in .m3u form names streams but carries no HLS tag.
    EXPECT_NE(refusal("#EXTM3U\n#EXTINF:-1 tvg-id=\"x\",News\nhttp://a/b.m3u8\n"), "(read)");
    // A STREAM-INF with no URI line after it is refused.
    EXPECT_NE(refusal("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n"), "(read)");  // no URI
    // One byte over kMostPlaylistBytes is refused whatever the content.
    EXPECT_NE(refusal(std::string(kMostPlaylistBytes + 1, '#')), "(read)");
    // The EXTM3U header alone is not enough: an HLS-specific tag must follow. A byte order mark
    // and a leading space before the header are skipped, and a tag without the header fails.
    EXPECT_FALSE(looksLikeHls("#EXTM3U\n#EXTINF:-1,News\nhttp://a/b\n"));
    EXPECT_TRUE(looksLikeHls("\xEF\xBB\xBF #EXTM3U\r\n#EXT-X-TARGETDURATION:4\r\n"));
    EXPECT_FALSE(looksLikeHls("#EXT-X-TARGETDURATION:4\n"));
}

TEST(HlsPlaylist, AttributeListsWithQuotesCommasAndJunk) {
    // Spaces around entries are trimmed, a quoted value keeps its commas and equals sign, an entry
    // with no = is dropped, and an unclosed quote runs to the end of the text.
    const auto a = parseAttributeList(
        "METHOD=AES-128, URI=\"a,b=c\" ,IV=0x1,garbage,NAME=\"unclosed");
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0], (std::pair<std::string, std::string>{"METHOD", "AES-128"}));
    EXPECT_EQ(a[1], (std::pair<std::string, std::string>{"URI", "a,b=c"}));
    EXPECT_EQ(a[2], (std::pair<std::string, std::string>{"IV", "0x1"}));
    EXPECT_EQ(a[3], (std::pair<std::string, std::string>{"NAME", "unclosed"}));
}

TEST(HlsPlaylist, SegmentCountIsBounded) {
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    for (std::size_t i = 0; i < kMostSegments + 10; ++i) text += "#EXTINF:1,\ns.ts\n";
    text += "#EXT-X-ENDLIST\n";
    const HlsPlaylist p = parsed(text);
    // Segments past kMostSegments are dropped, but parsing goes on, so the end tag after them is
    // still seen.
    EXPECT_EQ(p.segments.size(), kMostSegments);
    EXPECT_TRUE(p.endList);
}

TEST(ResolveUri, AgainstThePlaylistsFinalUrl) {
    // Relative references take the base's directory. Dot segments are removed and cannot climb
    // above the root. A query-only reference keeps the base path, an empty reference is the base
    // itself, and fragments are dropped.
    const std::string base = "http://a.example:8080/live/ch1/index.m3u8?token=abc";
    struct Case {
        const char* reference;
        const char* want;
    } cases[] = {
        {"seg1.ts", "http://a.example:8080/live/ch1/seg1.ts"},
        {"./seg1.ts?x=1", "http://a.example:8080/live/ch1/seg1.ts?x=1"},
        {"../ch2/seg.ts", "http://a.example:8080/live/ch2/seg.ts"},
        {"../../../../up.ts", "http://a.example:8080/up.ts"},
        {"/abs/seg.ts", "http://a.example:8080/abs/seg.ts"},
        {"//cdn.example/x/seg.ts", "http://cdn.example/x/seg.ts"},
        {"https://other.example/seg.ts", "https://other.example/seg.ts"},
        {"?token=new", "http://a.example:8080/live/ch1/index.m3u8?token=new"},
        {"", "http://a.example:8080/live/ch1/index.m3u8?token=abc"},
        {"a/./b/../c.ts#frag", "http://a.example:8080/live/ch1/a/c.ts"},
        {"http://h/a/b/../../../c", "http://h/c"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolveUri(base, c.reference), c.want) << c.reference;
    // A base with no path gets a slash before the reference.
    EXPECT_EQ(resolveUri("http://h", "seg.ts"), "http://h/seg.ts");
    // A base without a scheme resolves nothing, and a control character in the reference is
    // refused.
    EXPECT_EQ(resolveUri("relative/base", "seg.ts"), std::nullopt);
    EXPECT_EQ(resolveUri(base, "seg\n.ts"), std::nullopt);
    // The scheme check ignores case and needs a host after the slashes.
    EXPECT_TRUE(isHttpUrl("HTTPS://h/x"));
    EXPECT_FALSE(isHttpUrl("ftp://h/x"));
    EXPECT_FALSE(isHttpUrl("http:///x"));
}

// A live playlist of `count` segments of `duration` seconds from `first`.
HlsPlaylist live(std::uint64_t first, int count, double duration = 2, int target = 2) {
    // Sequence numbers and mediaSequence start at first, so a later call with a higher first looks
    // like the window slid on.
    HlsPlaylist p;
    p.targetDuration = target;
    p.mediaSequence = first;
    for (int i = 0; i < count; ++i) {
        HlsSegment s;
        s.sequence = first + static_cast<std::uint64_t>(i);
        s.duration = duration;
        s.uri = "s";  // appended: a literal before a temporary trips a false GCC 12 warning
        s.uri += std::to_string(s.sequence) + ".ts";
        p.segments.push_back(s);
    }
    return p;
}

// The sequence numbers a step hands out for fetching, in order.
std::vector<std::uint64_t> sequences(const ScheduleStep& step) {
    std::vector<std::uint64_t> out;
    for (const auto& s : step.fetch) out.push_back(s.sequence);
    return out;
}

TEST(SegmentSchedule, LiveStartsThreeTargetDurationsFromTheEnd) {
    SegmentSchedule schedule;
    // Ten 2 s segments, target 2: the last three make 6 s.
    const ScheduleStep first = schedule.update(live(100, 10));
    EXPECT_EQ(sequences(first), (std::vector<std::uint64_t>{107, 108, 109}));
    EXPECT_EQ(first.reloadMs, 2000);
    EXPECT_FALSE(first.ended);
    // Shorter segments than the target: more of them make the three durations.
    EXPECT_EQ(liveStartIndex(live(0, 10, 1.5, 2)), 6u);  // 4 x 1.5 = 6
    // When the whole window is shorter than three target durations, the start is its first
    // segment.
    EXPECT_EQ(liveStartIndex(live(0, 2)), 0u);
}

TEST(SegmentSchedule, FollowsSequenceNumbersAcrossReloads) {
    SegmentSchedule s;
    s.update(live(100, 10));  // 107..109 handed out
    struct Step {
        std::uint64_t first;
        int count;
        std::vector<std::uint64_t> fetch;
        std::uint64_t skipped;
        bool unchanged;
        int reloadMs;
    } steps[] = {
        {101, 10, {110}, 0, false, 2000},          // slid by one
        {101, 10, {}, 0, true, 1000},               // unchanged: sooner
        {103, 10, {111, 112}, 0, false, 2000},      // slid by two
        {120, 5, {120, 121, 122, 123, 124}, 7, false, 2000},  // 113..119 dropped unseen
        {118, 5, {}, 0, true, 1000},                // went back: nothing twice
    };
    // Rows run in order against one schedule. In the fourth row the window starts at 120 while 112
    // was the last handed out, so 113..119 count as 7 skipped. The last window ends at 122,
    // already handed out, so nothing is fetched and the delay halves to 1000 ms as for an
    // unchanged playlist.
    for (const Step& st : steps) {
        const ScheduleStep got = s.update(live(st.first, st.count));
        EXPECT_EQ(sequences(got), st.fetch) << st.first;
        EXPECT_EQ(got.skipped, st.skipped) << st.first;
        EXPECT_EQ(got.unchanged, st.unchanged) << st.first;
        EXPECT_EQ(got.reloadMs, st.reloadMs) << st.first;
    }
}

TEST(SegmentSchedule, VideoOnDemandFromTheStartAndEnds) {
    SegmentSchedule s;
    HlsPlaylist vod = live(0, 5);
    vod.endList = true;
    // With the end tag, the whole playlist is handed out from its first segment in one step, and
    // the step reports the end.
    const ScheduleStep step = s.update(vod);
    EXPECT_EQ(sequences(step), (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(step.ended);
    // A live channel that ends later: what is left, then the end.
    SegmentSchedule t;
    // The first update hands out 13..15, the last three of 10..15; the ended window 11..16 then
    // adds only 16.
    t.update(live(10, 6));
    HlsPlaylist last = live(11, 6);
    last.endList = true;
    const ScheduleStep end = t.update(last);
    EXPECT_EQ(sequences(end), (std::vector<std::uint64_t>{16}));
    EXPECT_TRUE(end.ended);
}

}  // namespace
}  // namespace relay
