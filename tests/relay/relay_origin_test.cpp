// CTest label: threads
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "relay/relay.h"
#include "relay/relay_service.h"
#include "server/media_server.h"
#include "server/media_session.h"
#include "support/client_tools.h"
#include "support/hls_origin.h"

namespace relay {
namespace {

using Clock = std::chrono::steady_clock;

// What a relay told, in order, with a wait for the next.
class EventLog {
  public:
    // Returns a callback that appends each event under the lock and wakes any waiter; it captures
    // this, so the log must outlive whatever relay calls it.
    RelayEvents sink() {
        return [this](const RelayEvent& e) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(e);
            changed_.notify_all();
        };
    }
    // The first event of kind, waiting at most ms for it.
    std::optional<RelayEvent> waitFor(RelayEvent::Kind kind, int ms) {
        // The predicate rescans every event on each wake and leaves found at the last event of
        // that kind, so that is what is returned; nullopt comes back once ms pass with none.
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<RelayEvent> found;
        changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (const RelayEvent& e : events_)
                if (e.kind == kind) found = e;
            return found.has_value();
        });
        return found;
    }
    // Returns a copy taken under the lock, so callers can iterate it while the relay keeps adding
    // events.
    std::vector<RelayEvent> all() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RelayEvent> events_;
};

// Where two byte strings first differ, for a failure's message.
std::string firstDifference(const std::string& got, const std::string& want) {
    // i stops at the shorter length when one string is a prefix of the other, so the index then
    // equals that length.
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return "got " + std::to_string(got.size()) + " bytes, want " + std::to_string(want.size()) +
           ", first difference at " + std::to_string(i);
}

std::string concat(const std::vector<std::string>& parts, std::size_t from = 0,
                   std::size_t count = std::string::npos) {
    std::string out;
    // Joins parts from index from, taking at most count of them and stopping at the end of parts;
    // the default npos takes all the rest.
    for (std::size_t i = from; i < parts.size() && i - from < count; ++i) out += parts[i];
    return out;
}

// The path of a relay URL (http://host:port/PATH).
std::string pathOf(const std::string& url) {
    return url.substr(url.find('/', std::string("http://").size()));
}

// ffmpeg's media is made once for the whole suite: it is the slow part.
struct Media {
    // Owns the scratch directory holding the generated playlists and segments of the three made
    // channels.
    clients::ScratchDir dir;
    origin::Made ts, fmp4, live;
};
// Set once per suite; it stays null when ffmpeg is missing, which SetUp turns into a skip of every
// test.
Media* media = nullptr;

class RelayOrigin : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Returns early without creating media, so that one check in SetUp covers the whole suite.
        if (!clients::toolAvailable("ffmpeg")) return;
        media = new Media;
        media->ts = origin::makeHls(media->dir, "vod", 5, false);
        media->fmp4 = origin::makeHls(media->dir, "frag", 4, true);
        media->live = origin::makeHls(media->dir, "live", 14, false);
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

    void SetUp() override {
        if (!media) GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_TRUE(media->ts.ok) << media->ts.error;
        ASSERT_TRUE(media->fmp4.ok) << media->fmp4.error;
        ASSERT_TRUE(media->live.ok) << media->live.error;
        ASSERT_NE(origin_.port(), 0);
        // The global settings are saved here and restored in TearDown. The shortened waits and
        // timeouts below make ending, failing and refusing happen within the tests' own waits.
        saved_ = relaySettings();
        RelaySettings& s = relaySettings();
        s.goneMs = 1500;
        s.firstReaderMs = 4000;
        s.fetch.connectTimeoutMs = 2000;
        s.fetch.totalTimeoutMs = 5000;
        s.staleTargetDurations = 3;
        // Collects relay log lines for the tests that check what was logged; the sink captures
        // this, so TearDown removes it.
        setRelayLog([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex_);
            log_.push_back(line);
        });
        server::MediaServerSettings settings;
        // Port 0 takes a free port, read back later through server_->port(); binding to loopback
        // keeps the server on this machine.
        settings.port = 0;
        settings.bindAddress = net::LOOPBACK_ADDRESS;
        server_ = server::MediaServer::start(session_, settings);
        ASSERT_TRUE(server_);
    }
    void TearDown() override {
        // Relays are ended and waited for before the server stops and the log sink is removed.
        // Settings are restored only when media exists, because saved_ is filled only after
        // SetUp's skip check.
        endAllRelays();
        waitForEndedRelays();
        if (server_) server_->stop();
        setRelayLog({});
        if (media) relaySettings() = saved_;
    }

    std::variant<RelayStarted, RelayFailure> start(const std::string& url,
                                                   const std::string& device = "tv") {
        // The non-ASCII channel name lets the tests check that it is percent-encoded into the
        // stream URL; events go to this fixture's log.
        return startRelay(session_, {url, "湖南卫视", device, "127.0.0.1", server_->port()},
                          events_.sink());
    }
    RelayStarted started(const std::string& url, const std::string& device = "tv") {
        // A refusal fails the test and yields an empty RelayStarted, so callers go on without
        // checking.
        auto r = start(url, device);
        if (auto* why = std::get_if<RelayFailure>(&r)) {
            ADD_FAILURE() << why->message;
            return {};
        }
        return std::get<RelayStarted>(r);
    }
    origin::StreamRead read(const RelayStarted& s, std::size_t want, int ms,
                            const std::string& extraHead = "") {
        // Reads from the local server by the path of the relay URL: at most want bytes (npos for
        // all) within ms, with extra header lines added to the request.
        return origin::readStream(server_->port(), pathOf(s.url), want, ms, extraHead);
    }
    std::vector<std::string> logLines() {
        std::lock_guard<std::mutex> lock(logMutex_);
        return log_;
    }

    // The live channel's segments are always under /live/, wherever its playlist is.
    void serveLive(const std::string& path, const origin::Made& made, std::size_t freezeAfter = 1000) {
        // freezeAfter is the segment after which the served window stops growing, as the frozen
        // channel with 3 shows; 1000 is past the end of the made channel.
        origin::serveLive(origin_, path, "/live/", made, freezeAfter);
    }

    // Declared first, so it is destroyed last. server_ is declared after session_, so it is
    // destroyed before the session it serves.
    origin::HlsOrigin origin_;
    MediaSession session_;
    std::unique_ptr<server::MediaServer> server_;
    EventLog events_;
    RelaySettings saved_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

TEST_F(RelayOrigin, VideoOnDemandIsEverySegmentInOrderThenTheEnd) {
    // The relay of a VOD playlist must hand over every segment byte for byte, then close the
    // stream.
    origin::serveMade(origin_, "/v/", "vod", media->ts);
    const RelayStarted s = started(origin_.url("/v/vod.m3u8"));
    EXPECT_EQ(s.mimeType, "video/mp2t");
    EXPECT_EQ(s.variant, "");
    // The stream is named by the channel name's UTF-8 bytes, percent-encoded, with a .ts suffix.
    EXPECT_NE(s.url.find("/%E6%B9%96%E5%8D%97%E5%8D%AB%E8%A7%86.ts"), std::string::npos) << s.url;
    // npos reads until the server closes or 20 s pass.
    const origin::StreamRead got = read(s, std::string::npos, 20000);
    EXPECT_EQ(got.head, relayResponseHead("video/mp2t"));
    EXPECT_TRUE(got.closed);
    EXPECT_TRUE(got.body == concat(media->ts.bytes)) << got.body.size();
    ASSERT_TRUE(events_.waitFor(RelayEvent::Kind::Ended, 5000));
    // The first event is Playing, carrying the channel name and device key given in start().
    EXPECT_EQ(events_.all().front().kind, RelayEvent::Kind::Playing);
    EXPECT_EQ(events_.all().front().channelName, "湖南卫视");
    EXPECT_EQ(events_.all().front().deviceKey, "tv");
}

TEST_F(RelayOrigin, HeadsAndWrongPaths) {
    origin::serveMade(origin_, "/v/", "vod", media->ts);
    const RelayStarted s = started(origin_.url("/v/vod.m3u8"));
    const std::string path = pathOf(s.url);
    // The stream path is /TOKEN/NAME.ts; token is the text between the first two slashes.
    const std::string token = path.substr(1, path.find('/', 1) - 1);
    // A HEAD request gets the same head as a GET and no body.
    const auto head = origin::readStream(server_->port(), path, 0, 3000, "", "HEAD");
    EXPECT_EQ(head.head, relayResponseHead("video/mp2t"));
    EXPECT_TRUE(head.body.empty());
    // The head a TV sees, byte for byte.
    EXPECT_EQ(relayResponseHead("video/mp2t"),
              "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nCache-Control: no-cache\r\n"
              "Connection: close\r\nAccept-Ranges: none\r\ntransferMode.dlna.org: Streaming\r\n"
              "contentFeatures.dlna.org: DLNA.ORG_OP=00;DLNA.ORG_CI=0;"
              "DLNA.ORG_FLAGS=01500000000000000000000000000000\r\n\r\n");
    // A token with an extra character, a token missing its first character, and no token at all
    // each get a 404.
    for (const std::string& wrong :
         {std::string("/") + token + "x/a.ts", std::string("/") + token.substr(1) + "/a.ts",
          std::string("/a.ts")}) {
        const auto r = origin::readStream(server_->port(), wrong, 0, 3000);
        EXPECT_EQ(r.head.rfind("HTTP/1.1 404", 0), 0u) << wrong << r.head;
    }
}

TEST_F(RelayOrigin, LiveWindowFromTheLivePointWithoutGapOrRepeatAndAgainOnASecondGet) {
    serveLive("/live/index.m3u8", media->live);
    const RelayStarted s = started(origin_.url("/live/index.m3u8"));
    const auto t0 = Clock::now();
    const origin::StreamRead got = read(s, std::string::npos, 4500);
    // A live playlist never ends, so the read runs out its 4.5 s limit instead of seeing a close.
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(4000));  // no end: it is live
    EXPECT_FALSE(got.closed);
    std::size_t first = 0, count = 0;
    // contiguousSegments reports which made segment the body starts with and how many follow it
    // without gap or repeat.
    ASSERT_TRUE(origin::contiguousSegments(got.body, media->live.bytes, &first, &count))
        << got.body.size();
    // The window is 0..3 at the start; three target durations from its end is segment 1.
    EXPECT_EQ(first, 1u);
    EXPECT_GE(count, 6u);  // three at once, then about one a second
    // A second GET, with the Range many TVs send, gets the stream from the live point too.
    const origin::StreamRead again = read(s, 1, 3000, "Range: bytes=1000-\r\n");
    // The Range header is not honoured: the head is the plain 200 one, and the stream starts again
    // at the current live point, past where the first read began.
    EXPECT_EQ(again.head, relayResponseHead("video/mp2t"));
    ASSERT_TRUE(origin::contiguousSegments(again.body, media->live.bytes, &first, &count));
    EXPECT_GE(first, 5u);
}

TEST_F(RelayOrigin, MasterPlaylistTakesTheBestVariantThatFits1080p) {
    origin::serveMade(origin_, "/mid/", "vod", media->ts);
    origin_.set("/master.m3u8",
                {200,
                 "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nlow/vod.m3u8\n"
                 "#EXT-X-STREAM-INF:BANDWIDTH=2100000,RESOLUTION=1280x720\n../mid/vod.m3u8\n"
                 "#EXT-X-STREAM-INF:BANDWIDTH=12000000,RESOLUTION=3840x2160\n/uhd/vod.m3u8\n",
                 "application/x-mpegURL", ""});
    // Through a redirect: the variant's address is resolved against the playlist's final URL.
    origin_.set("/ch/1", {302, "", "text/plain", origin_.url("/a/master.m3u8")});
    origin_.set("/a/master.m3u8", {200, "", "", ""});
    // Relative to /a/master.m3u8, ../mid/vod.m3u8 resolves to /mid/vod.m3u8, where the VOD channel
    // is served; the low and uhd entries resolve to paths that serve nothing.
    origin_.setDynamic("/a/master.m3u8", [] {
        return origin::Answer{
            200,
            "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nlow/vod.m3u8\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=2100000,RESOLUTION=1280x720\n../mid/vod.m3u8\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=12000000,RESOLUTION=3840x2160\n/uhd/vod.m3u8\n",
            "application/x-mpegURL", ""};
    });
    const RelayStarted s = started(origin_.url("/ch/1"));
    EXPECT_EQ(s.variant, "1280x720 2.1 Mbps");
    const origin::StreamRead got = read(s, std::string::npos, 20000);
    EXPECT_TRUE(got.body == concat(media->ts.bytes));
    // No request may have touched the variants that were not chosen.
    for (const std::string& p : origin_.requested()) {
        EXPECT_EQ(p.find("/uhd/"), std::string::npos) << p;
        EXPECT_EQ(p.find("/low/"), std::string::npos) << p;
    }
    const auto playing = events_.waitFor(RelayEvent::Kind::Playing, 1000);
    ASSERT_TRUE(playing);
    EXPECT_EQ(playing->variant, "1280x720 2.1 Mbps");
}

TEST_F(RelayOrigin, FragmentedMp4IsTheInitSectionOnceThenEachFragment) {
    origin::serveMade(origin_, "/f/", "frag", media->fmp4);
    const RelayStarted s = started(origin_.url("/f/frag.m3u8"));
    EXPECT_EQ(s.mimeType, "video/mp4");
    const origin::StreamRead got = read(s, std::string::npos, 20000);
    EXPECT_EQ(got.head, relayResponseHead("video/mp4"));
    // The stream is the init section once, then the fragments in order; firstDifference tells
    // where it first went wrong instead of printing binary.
    const std::string want = media->fmp4.init + concat(media->fmp4.bytes);
    EXPECT_TRUE(got.body == want) << firstDifference(got.body, want);
}

TEST_F(RelayOrigin, Aes128SegmentsAreDecryptedWithTheSequenceOrTheGivenIv) {
    if (!clients::toolAvailable("openssl")) GTEST_SKIP() << "openssl is not installed";
    const std::string keyHex = "8fd3c2e0a17b5e4419d06b3c2a5f7e91";
    std::string key;
    // Turns the 32 hex digits into the 16 raw key bytes served as the key file.
    for (std::size_t i = 0; i < 32; i += 2)
        key.push_back(static_cast<char>(std::stoi(keyHex.substr(i, 2), nullptr, 16)));
    struct Case {
        std::string ivAttribute;  // empty: the media sequence number is the IV
        std::string ivHex;        // what the encryption used for segment i, "" = sequence
    } cases[] = {{"", ""}, {",IV=0x000102030405060708090A0B0C0D0E0F", "000102030405060708090a0b0c0d0e0f"}};
    // Each round gets its own path prefix and device key, so the second relay does not end the
    // first, since a new relay for a device ends its old one.
    int round = 0;
    for (const Case& c : cases) {
        std::string prefix = "/k";
        prefix += std::to_string(round++) + "/";
        // The playlist starts at sequence 7, so a sequence IV is not all zeros.
        std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:7\n"
                               "#EXT-X-KEY:METHOD=AES-128,URI=\"../keys/k.bin\"" + c.ivAttribute + "\n";
        for (std::size_t i = 0; i < media->ts.bytes.size(); ++i) {
            char iv[33];
            // Without an IV attribute, the IV is the sequence number as 16 big-endian bytes in 32
            // hex digits: segment 0 has sequence 7, so the IV is 31 zeros then 7.
            std::snprintf(iv, sizeof iv, "%032zx", i + 7);
            const std::string plainFile = media->dir.shellPath(media->ts.segments[i]);
            const std::string cipherFile = media->dir.shellPath("enc" + std::to_string(i));
            // openssl encrypts each plain segment with AES-128-CBC into its own file.
            ASSERT_EQ(clients::runShell("openssl enc -aes-128-cbc -K " + keyHex + " -iv " +
                                        (c.ivHex.empty() ? std::string(iv) : c.ivHex) + " -in " +
                                        clients::shellQuote(plainFile) + " -out " +
                                        clients::shellQuote(cipherFile)),
                      0);
            const std::string cipher = clients::readFile(media->dir.local("enc" + std::to_string(i)));
            ASSERT_FALSE(cipher.empty());
            // The first 188 bytes, one transport stream packet, must differ, so the segment really
            // was encrypted.
            ASSERT_NE(cipher.substr(0, 188), media->ts.bytes[i].substr(0, 188));
            origin_.set(prefix + "e" + std::to_string(i) + ".ts", {200, cipher, "video/mp2t", ""});
            playlist += "#EXTINF:1.0,\ne" + std::to_string(i) + ".ts\n";
        }
        playlist += "#EXT-X-ENDLIST\n";
        origin_.set(prefix + "p.m3u8", {200, playlist, "application/vnd.apple.mpegurl", ""});
        // The key URI ../keys/k.bin resolves against /kN/p.m3u8 to /keys/k.bin, shared by both
        // rounds.
        origin_.set("/keys/k.bin", {200, key, "application/octet-stream", ""});
        const RelayStarted s = started(origin_.url(prefix + "p.m3u8"), "tv" + prefix);
        const origin::StreamRead got = read(s, std::string::npos, 20000);
        // The relayed body must equal the plain segments, so the relay decrypted with the same IV
        // the encryption used.
        EXPECT_TRUE(got.body == concat(media->ts.bytes)) << c.ivHex << " " << got.body.size();
    }
}

TEST_F(RelayOrigin, ASegmentThatFailsIsTriedAgainThenSkipped) {
    origin::serveMade(origin_, "/v/", "vod", media->ts);
    // Segment 2 answers 500 on every request.
    origin_.set("/v/" + media->ts.segments[2], {500, "broken", "text/plain", ""});
    const RelayStarted s = started(origin_.url("/v/vod.m3u8"));
    const origin::StreamRead got = read(s, std::string::npos, 20000);
    std::vector<std::string> without = media->ts.bytes;
    without.erase(without.begin() + 2);
    EXPECT_TRUE(got.body == concat(without)) << got.body.size();
    std::size_t tries = 0;
    for (const std::string& p : origin_.requested()) tries += p == "/v/" + media->ts.segments[2];
    // Three requests: the first try and two more, after which it is skipped and the remaining
    // segments follow.
    EXPECT_EQ(tries, 3u);
    bool told = false;
    // The skip must be written to the relay log.
    for (const std::string& line : logLines()) told = told || line.find("skipped") != std::string::npos;
    EXPECT_TRUE(told);
}

TEST_F(RelayOrigin, OriginsThatCannotBeRelayedAreRefusedInPlainWords) {
    origin_.set("/html.m3u8", {200, "<html><body>blocked</body></html>", "text/html", ""});
    origin_.set("/e503.m3u8", {503, "busy", "text/plain", ""});
    // Five mebibytes of filler after a valid header make the playlist too large.
    origin_.set("/huge.m3u8", {200, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n" + std::string(5 << 20, '#'),
                               "application/vnd.apple.mpegurl", ""});
    // Redirects to itself.
    origin_.set("/loop.m3u8", {302, "", "text/plain", origin_.url("/loop.m3u8")});
    origin_.set("/drm.m3u8", {200,
                              "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-KEY:METHOD=SAMPLE-AES,"
                              "URI=\"skd://k\"\n#EXTINF:1,\na.ts\n",
                              "application/vnd.apple.mpegurl", ""});
    // A valid HLS header and a STREAM-INF with no URI line after it.
    origin_.set("/hls-no-stream.m3u8", {200, "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=1\n",
                                        "application/vnd.apple.mpegurl", ""});
    struct Case {
        std::string path;
        std::string says;
        FailureKind kind;
        int status;
    } cases[] = {
        {"/html.m3u8", "not an HLS playlist", FailureKind::NotHls, 0},
        {"/missing.m3u8", "HTTP 404", FailureKind::HttpStatus, 404},
        {"/e503.m3u8", "HTTP 503", FailureKind::HttpStatus, 503},
        {"/huge.m3u8", "too large", FailureKind::TooLarge, 0},
        {"/loop.m3u8", "redirect", FailureKind::RedirectLoop, 0},
        {"/drm.m3u8", "SAMPLE-AES", FailureKind::SampleAes, 0},
        {"/hls-no-stream.m3u8", "names no stream", FailureKind::BadPlaylist, 0},
    };
    for (const Case& c : cases) {
        const auto t0 = Clock::now();
        const auto r = start(origin_.url(c.path));
        ASSERT_TRUE(std::holds_alternative<RelayFailure>(r)) << c.path;
        const RelayFailure& f = std::get<RelayFailure>(r);
        EXPECT_NE(f.message.find(c.says), std::string::npos) << c.path << ": " << f.message;
        EXPECT_EQ(f.kind, c.kind) << c.path << ": " << f.message;
        EXPECT_EQ(f.status, c.status) << c.path;
        // Each refusal must come in under 6 s, just above the 5 s total fetch timeout set in
        // SetUp.
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(6)) << c.path;
    }
    // No refused start is left running.
    EXPECT_EQ(runningRelays(), 0u);
    // An address where no HLS server answers gives the Unreachable failure.
    const auto unreachable = start("http://127.0.0.1:1/x.m3u8");
    ASSERT_TRUE(std::holds_alternative<RelayFailure>(unreachable));
    EXPECT_NE(std::get<RelayFailure>(unreachable).message.find("cannot be reached"), std::string::npos);
    EXPECT_EQ(std::get<RelayFailure>(unreachable).kind, FailureKind::Unreachable);
}

TEST_F(RelayOrigin, FaultsWhileRelayingEndItWithAMessage) {
    // A key that cannot be had.
    origin_.set("/nokey.m3u8", {200,
                                "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-KEY:METHOD=AES-128,"
                                "URI=\"/nokey.bin\"\n#EXTINF:1,\n/v/" +
                                    media->ts.segments[0] + "\n#EXT-X-ENDLIST\n",
                                "application/vnd.apple.mpegurl", ""});
    // Each of these starts fine, because the first playlist fetch succeeds, and fails only while
    // relaying.
    origin::serveMade(origin_, "/v/", "vod", media->ts);
    // A live channel that stops adding segments after its third.
    serveLive("/frozen.m3u8", media->live, 3);
    // A live channel whose every segment fails.
    origin_.set("/dead.m3u8",
                {200,
                 "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
                 "#EXTINF:1,\nx0.ts\n#EXTINF:1,\nx1.ts\n#EXTINF:1,\nx2.ts\n#EXTINF:1,\nx3.ts\n"
                 "#EXTINF:1,\nx4.ts\n#EXT-X-ENDLIST\n",
                 "application/vnd.apple.mpegurl", ""});
    // A live channel whose playlist is gone after a second (404 on every reload).
    const auto t0 = Clock::now();
    // Answers the playlist for the first second after t0 and 404 afterwards, so the start succeeds
    // and a later reload fails.
    origin_.setDynamic("/vanish.m3u8", [t0] {
        if (Clock::now() - t0 > std::chrono::seconds(1))
            return origin::Answer{404, "gone", "text/plain", ""};
        return origin::Answer{200,
                              "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
                              "#EXTINF:1,\n/v/vod000.ts\n#EXTINF:1,\n/v/vod001.ts\n",
                              "application/vnd.apple.mpegurl", ""};
    });
    struct Case {
        std::string path;
        std::string says;
        FailureKind kind;
        int status;
    } cases[] = {
        {"/vanish.m3u8", "HTTP 404", FailureKind::HttpStatus, 404},
        {"/nokey.m3u8", "key", FailureKind::KeyUnavailable, 0},
        {"/frozen.m3u8", "stopped updating", FailureKind::StoppedUpdating, 0},
        {"/dead.m3u8", "keep failing", FailureKind::SegmentsFailing, 0},
    };
    for (const Case& c : cases) {
        // A fresh log per case, so waitFor sees only this relay's events; the device key is the
        // path, which the Failed event carries back.
        EventLog log;
        const auto r = startRelay(session_, {origin_.url(c.path), "x", c.path, "127.0.0.1", server_->port()},
                                  log.sink());
        ASSERT_TRUE(std::holds_alternative<RelayStarted>(r)) << c.path << std::get<RelayFailure>(r).message;
        // A TV reads meanwhile: it is told the end by the close.
        const origin::StreamRead got =
            origin::readStream(server_->port(), pathOf(std::get<RelayStarted>(r).url),
                               std::string::npos, 15000);
        EXPECT_TRUE(got.closed) << c.path;
        // The Failed event may come after the close, so it is waited for.
        const auto failed = log.waitFor(RelayEvent::Kind::Failed, 10000);
        ASSERT_TRUE(failed) << c.path;
        EXPECT_NE(failed->message.find(c.says), std::string::npos) << c.path << ": " << failed->message;
        EXPECT_EQ(failed->failure, c.kind) << c.path << ": " << failed->message;
        EXPECT_EQ(failed->status, c.status) << c.path;
        EXPECT_EQ(failed->deviceKey, c.path);
    }
}

TEST_F(RelayOrigin, RelaysEndWhenTheTvIsGoneOrAskedAndAtMostFourRun) {
    serveLive("/live/index.m3u8", media->live);
    // The TV reads a little and leaves: the relay ends on its own after goneMs.
    const RelayStarted gone = started(origin_.url("/live/index.m3u8"), "gone");
    // Reads 1000 bytes and disconnects; with goneMs at 1500 and no reader, the relay ends on its
    // own.
    EXPECT_FALSE(read(gone, 1000, 3000).body.empty());
    const auto ended = events_.waitFor(RelayEvent::Kind::Ended, 4000);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->deviceKey, "gone");
    // The path of an ended relay answers 404.
    EXPECT_EQ(origin::readStream(server_->port(), pathOf(gone.url), 0, 2000).head.rfind("HTTP/1.1 404", 0), 0u);

    // Five relays: the first is ended for the fifth.
    std::vector<RelayStarted> five;
    // Five devices start relays on the same channel.
    for (int i = 0; i < 5; ++i) {
        std::string device = "d";
        device += std::to_string(i);
        five.push_back(started(origin_.url("/live/index.m3u8"), device));
    }
    // Only four run; the oldest, d0, was ended to admit d4.
    EXPECT_EQ(runningRelays(), 4u);
    EXPECT_EQ(origin::readStream(server_->port(), pathOf(five[0].url), 0, 2000).head.rfind("HTTP/1.1 404", 0), 0u);
    EXPECT_EQ(origin::readStream(server_->port(), pathOf(five[4].url), 1, 3000).head,
              relayResponseHead("video/mp2t"));
    // A new relay for a device ends its old one; endRelayFor and endAllRelays end at once.
    const RelayStarted again = started(origin_.url("/live/index.m3u8"), "d4");
    EXPECT_EQ(origin::readStream(server_->port(), pathOf(five[4].url), 0, 2000).head.rfind("HTTP/1.1 404", 0), 0u);
    const auto t0 = Clock::now();
    endRelayFor("d3");
    // endRelayFor returns within 100 ms instead of waiting for the relay to wind down;
    // waitForEndedRelays is what waits.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(origin::readStream(server_->port(), pathOf(five[3].url), 0, 2000).head.rfind("HTTP/1.1 404", 0), 0u);
    endAllRelays();
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(200));
    EXPECT_EQ(origin::readStream(server_->port(), pathOf(again.url), 0, 2000).head.rfind("HTTP/1.1 404", 0), 0u);
    waitForEndedRelays();
    EXPECT_EQ(runningRelays(), 0u);
    // Ended from outside: no word of it.
    for (const RelayEvent& e : events_.all())
        EXPECT_FALSE(e.kind == RelayEvent::Kind::Ended && e.deviceKey != "gone") << e.deviceKey;
}

TEST_F(RelayOrigin, AnOngoingStreamEndsWhenItsRelayIsEnded) {
    serveLive("/live/index.m3u8", media->live);
    const RelayStarted s = started(origin_.url("/live/index.m3u8"));
    // Ends the relay about 1.5 s in; the read must close between 1.4 and 3 s, neither when the
    // file is set at 0.5 s nor at the read's own 8 s limit.
    std::thread ender([this] {
        // A local file pushed meanwhile (to another TV) ends file transfers, not relays.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        session_.setFile("/tmp/other.mp4", "0123456789abcdef0123456789abcdef");
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        endRelayFor("tv");
    });
    const auto t0 = Clock::now();
    const origin::StreamRead got = read(s, std::string::npos, 8000);
    const auto took = Clock::now() - t0;
    ender.join();
    EXPECT_TRUE(got.closed);
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
}

TEST_F(RelayOrigin, OriginIsHlsByPathTypeOrBody) {
    // Content type and body are set per path to test each way of deciding.
    origin_.set("/typed", {200, "whatever", "application/vnd.apple.mpegurl; charset=utf-8", ""});
    origin_.set("/sniffed", {200, "#EXTM3U\r\n#EXT-X-TARGETDURATION:2\r\n", "text/plain", ""});
    origin_.set("/list", {200, "#EXTM3U\n#EXTINF:-1,News\nhttp://a/b\n", "text/plain", ""});
    origin_.set("/video", {200, std::string(200000, 'G'), "video/mp4", ""});
    EXPECT_TRUE(originIsHls("http://192.0.2.1/live/INDEX.M3U8?token=1"));  // no fetch needed
    // The path alone decides for .m3u8 in any case and for .m3u, so these addresses are never
    // fetched.
    EXPECT_TRUE(originIsHls("http://192.0.2.1/list.m3u"));
    // An HLS content type, even with parameters, is enough whatever the body says.
    EXPECT_TRUE(originIsHls(origin_.url("/typed")));
    // A text/plain body that starts with the header and an HLS tag is sniffed as HLS.
    EXPECT_TRUE(originIsHls(origin_.url("/sniffed")));
    // A channel list with only EXTINF lines is not HLS, nor is a video body, a 404 or a non-HTTP
    // URL.
    EXPECT_FALSE(originIsHls(origin_.url("/list")));
    EXPECT_FALSE(originIsHls(origin_.url("/video")));
    EXPECT_FALSE(originIsHls(origin_.url("/missing")));
    EXPECT_FALSE(originIsHls("file:///x"));
}

}  // namespace
}  // namespace relay
