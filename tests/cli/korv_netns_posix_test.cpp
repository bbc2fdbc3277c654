// CTest label: threads
// The built korv in a network namespace of its own against a real renderer (gmediarender) and a
// real mDNS responder (avahi) publishing a Whisperplay receiver in another, as a user on a LAN
// runs it. The renderer's own answers, read with the program's renderer controls, are the
// measure of what korv did.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "discovery/description_worker.h"
#include "push/renderer_control.h"
#include "support/avahi_posix.h"
#include "support/client_tools.h"
#include "support/gmediarender_posix.h"
#include "support/hls_origin.h"
#include "support/korv_program.h"
#include "support/netns_posix.h"
#include "support/static_http_server.h"
#include "ui/memory_ui.h"

namespace {

using Clock = std::chrono::steady_clock;

// The renderer packaged in Debian takes no name beyond ASCII in a C locale; the receiver's
// name carries the CJK.
constexpr char kRendererName[] = "Wohnzimmer TV";
constexpr char kReceiverName[] = "卧室 Stick";
constexpr char kReceiverNameJson[] = "\\u5367\\u5ba4 Stick";
constexpr int kReceiverPort = 53725;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One renderer and one receiver in the tv namespace for the whole suite: starting them costs
// seconds each.
struct Stage {
    netns::NamespacePair pair{"korvcli"};
    peers::Gmediarender renderer;
    peers::AvahiResponder avahi;
    std::unique_ptr<fake::StaticHttpServer> web;  // the video, on the pc side
    std::string video;
    DeviceFields fields;  // the renderer as its description tells it
    std::string error;

    bool fail(std::string why) {
        error = std::move(why);
        return false;
    }

    bool start() {
        if (!pair.valid()) return fail("namespace pair: " + pair.error());
        video = slurp(std::string(KORV_TEST_DATA_DIR) + "/push/clip.webm");
        if (video.size() < 1000) return fail("no test video");
        peers::GmediarenderOptions options;
        options.friendlyName = kRendererName;
        options.realTime = true;
        if (!renderer.start(pair, options)) return fail(renderer.error());
        peers::AvahiService service;
        service.instanceName = service.txtName = kReceiverName;
        service.port = kReceiverPort;
        if (!avahi.start(pair, service)) return fail(avahi.error());
        pair.inPc([&] {
            web = std::make_unique<fake::StaticHttpServer>(pair.pcAddress(), "/clip.webm", video,
                                                           "video/webm");
        });
        if (!web || !web->listening()) return fail("the web server did not start");

        RecordRef record = RecordRef::adopt(DeviceRecord::create());
        record->setKind(DEVICE_KIND_AVTRANSPORT);
        record->setHostPort(address());
        record->setDescriptionPath("/description.xml");
        ui::MemoryUi ui;
        pair.inPc([&] { describeRendererWorker(record, ui); });
        fields = record->snapshot();
        if (fields.controlPath.empty()) return fail("no description from the renderer\n" + renderer.log());
        // Its HTTP port opens before its services are registered; wait until it answers.
        for (int i = 0; i < 75; ++i) {
            if (!state().empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return fail("the renderer never answered GetTransportInfo\n" + renderer.log());
    }

    std::string address() const {
        return pair.tvAddressText() + ":" + std::to_string(renderer.options().port);
    }
    std::string descriptionUrl() const { return "http://" + address() + "/description.xml"; }

    PlaybackStatus status() {
        PlaybackStatus s;
        pair.inPc([&] { s = RendererControl(fields).status(); });
        return s;
    }
    std::string state() { return status().transport.state; }

    // Waits (bounded) until the renderer's status passes the check; true when it did.
    template <typename Check>
    bool waitFor(Check check, int timeoutMs = 15000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            if (check(status())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    bool waitForState(const std::string& wanted, int timeoutMs = 15000) {
        return waitFor([&](const PlaybackStatus& st) { return st.transport.state == wanted; }, timeoutMs);
    }
    // Playing, with the media's length known: the renderer has read the stream's head.
    bool waitUntilPlayingMedia() {
        return waitFor([](const PlaybackStatus& st) {
            return st.transport.state == "PLAYING" && st.position.durationSeconds.value_or(0) > 0;
        });
    }

    korvprog::Run korv(std::vector<std::string> arguments, int timeoutMs = 30000) {
        std::vector<std::string> argv = {"ip", "netns", "exec", pair.pcName(), korvprog::program()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return korvprog::run(argv, timeoutMs);
    }
};

}  // namespace

class KorvcliInNamespaces : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!netns::unavailableReason().empty()) return;
        if (!peers::gmediarenderAvailable() || !peers::avahiAvailable()) return;
        stage_ = new Stage;
        stage_->start();
    }
    static void TearDownTestSuite() {
        delete stage_;
        stage_ = nullptr;
    }
    void SetUp() override {
        KORV_REQUIRE_NAMESPACES();
        if (!peers::gmediarenderAvailable() || !peers::avahiAvailable()) {
            if (netns::runningInCi()) FAIL() << "gmediarender or avahi-daemon is not installed";
            GTEST_SKIP() << "gmediarender or avahi-daemon is not installed";
        }
        ASSERT_TRUE(stage_ && stage_->error.empty()) << (stage_ ? stage_->error : "no stage");
        ASSERT_TRUE(stage_->renderer.running()) << stage_->renderer.log();
    }

    static Stage* stage_;
};

Stage* KorvcliInNamespaces::stage_ = nullptr;

TEST_F(KorvcliInNamespaces, ListFindsTheRendererAndTheReceiverWithTheirNames) {
    Stage& s = *stage_;
    const std::string tv = s.pair.tvAddressText();
    const std::string control = "http://" + s.address() + s.fields.controlPath;
    korvprog::Run r = s.korv({"list", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("{\"kind\":\"renderer\",\"name\":\"" + std::string(kRendererName) +
                         "\",\"address\":\"" + s.address() + "\",\"control\":\"" + control +
                         "\",\"remembered\":false,\"answers\":true}\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"kind\":\"receiver\",\"name\":\"" + std::string(kReceiverNameJson) +
                         "\",\"address\":\"" + tv + ":" +
                         std::to_string(kReceiverPort) + "\",\"control\":null,\"remembered\":false,\"answers\":true}\n"),
              std::string::npos)
        << r.out;

    r = s.korv({"list", "--wait", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("renderer  " + s.address() + "  " + kRendererName + "  " + control + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("receiver  " + tv + ":" + std::to_string(kReceiverPort) + "  " + kReceiverName + "\n"),
              std::string::npos)
        << r.out;
}

TEST_F(KorvcliInNamespaces, UnknownAndAmbiguousDevicesAreRefusedWithTwo) {
    Stage& s = *stage_;
    // The TV's address is both the renderer's and the receiver's.
    korvprog::Run r = s.korv({"pause", s.pair.tvAddressText()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("matches 2 devices"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("renderer  " + s.address()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("receiver  " + s.pair.tvAddressText()), std::string::npos) << r.err;

    r = s.korv({"pause", "Kitchen", "--wait", "2"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no device matches 'Kitchen'"), std::string::npos) << r.err;

    // A receiver plays what it is sent but has no controls.
    r = s.korv({"pause", "卧室"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("Whisperplay receiver"), std::string::npos) << r.err;
}

// A URL pushed by the renderer's name, then every control, each checked against what the
// renderer itself reports.
TEST_F(KorvcliInNamespaces, PlayAUrlThenControlItAndAskItsStatus) {
    Stage& s = *stage_;
    const std::string url = "http://" + s.pair.pcAddressText() + ":" + std::to_string(s.web->port()) +
                            "/clip.webm";
    korvprog::Run r = s.korv({"play", "wohnzimmer", url, "--title", "Ein Film", "--json"});
    ASSERT_EQ(r.status, 0) << r.err << s.renderer.log();
    EXPECT_EQ(r.out, "{\"event\":\"accepted\",\"url\":\"" + url + "\",\"device\":{\"kind\":\"renderer\","
                     "\"name\":\"" + kRendererName + "\",\"address\":\"" + s.address() + "\",\"control\":\"http://" +
                     s.address() + s.fields.controlPath + "\"}}\n");
    ASSERT_TRUE(s.waitUntilPlayingMedia()) << s.renderer.log();
    EXPECT_GT(s.web->bytesServed(), 0u);

    const std::string device = s.descriptionUrl();
    r = s.korv({"pause", device});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(s.waitForState("PAUSED_PLAYBACK", 5000)) << s.renderer.log();

    r = s.korv({"status", device, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    const PlaybackStatus told = s.status();
    ASSERT_TRUE(told.answered());
    ASSERT_TRUE(told.volume);
    // The title korv pushed with the URL, as the renderer keeps it.
    EXPECT_EQ(r.out.rfind("{\"state\":\"PAUSED_PLAYBACK\",\"title\":\"Ein Film\",\"position\":", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find(",\"duration\":60,\"volume\":" + std::to_string(*told.volume) + ","),
              std::string::npos)
        << r.out;

    r = s.korv({"resume", device});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(s.waitForState("PLAYING", 5000));

    r = s.korv({"seek", device, "0:00:30"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(s.waitFor(
        [](const PlaybackStatus& st) {
            const long long at = st.position.positionSeconds.value_or(0);
            return at >= 29 && at <= 40;
        },
        5000))
        << s.renderer.log();

    r = s.korv({"volume", device, "25"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(s.status().volume, 25);
    r = s.korv({"volume", device});
    EXPECT_EQ(r.out, "25\n");
    r = s.korv({"mute", device, "on"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(s.status().mute, true);
    r = s.korv({"mute", device, "off"});
    EXPECT_EQ(s.status().mute, false);

    r = s.korv({"status", device});
    EXPECT_EQ(r.out.rfind("PLAYING  Ein Film  0:00:", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" / 0:01:00  volume 25\n"), std::string::npos) << r.out;

    // By its address: the search ends as soon as the renderer has answered, not after --wait.
    const auto asked = std::chrono::steady_clock::now();
    r = s.korv({"status", s.address(), "--wait", "30"}, 60000);
    EXPECT_EQ(r.out.rfind("PLAYING  Ein Film", 0), 0u) << r.out << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(15))
        << "the search ran its whole 30 s";

    r = s.korv({"stop", device});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(s.waitForState("STOPPED", 5000));
}

// A local file: served by korv's own server under its secret path (byte ranges exact), played,
// and on Ctrl-C the renderer stopped and the port given back.
TEST_F(KorvcliInNamespaces, PlayALocalFileAndInterruptIt) {
    Stage& s = *stage_;
    clients::ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string path = dir.local("片 段 korvcli.webm");
    ASSERT_TRUE(clients::writeFile(path, s.video));

    netns::Process play = s.pair.startInPc({korvprog::program(), "play", s.descriptionUrl(), path});
    // The served URL, from korv's first line.
    std::string url;
    const std::string prefix = "Serving " + path + " at ";
    for (int i = 0; i < 100 && url.empty(); ++i) {
        const std::string log = play.log();
        const std::size_t at = log.find(prefix);
        const std::size_t end = at == std::string::npos ? at : log.find('\n', at);
        if (end != std::string::npos) url = log.substr(at + prefix.size(), end - at - prefix.size());
        else std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(url.empty()) << play.log();
    const std::string base = "http://" + s.pair.pcAddressText() + ":11661/";
    EXPECT_EQ(url.rfind(base, 0), 0u) << url;
    const std::string name = "/%E7%89%87%20%E6%AE%B5%20korvcli.webm";
    ASSERT_GT(url.size(), name.size());
    EXPECT_EQ(url.substr(url.size() - name.size()), name) << url;

    ASSERT_TRUE(s.waitUntilPlayingMedia()) << play.log() << s.renderer.log();
    EXPECT_EQ(s.status().position.trackUri, url);

    std::string body;
    ASSERT_EQ(s.pair.runInPc({"curl", "-s", "-r", "1000-1999", "-w", "|%{http_code}", url}, &body), 0);
    EXPECT_EQ(body, s.video.substr(1000, 1000) + "|206");
    ASSERT_EQ(s.pair.runInPc({"curl", "-s", "-w", "|%{http_code}", base + "wrongtoken/x.webm"}, &body), 0);
    EXPECT_EQ(body.substr(body.size() - 4), "|404");

    ASSERT_TRUE(play.running());
    ::kill(play.pid(), SIGINT);
    bool ended = false;
    for (int i = 0; i < 150 && !ended; ++i) {
        ended = !play.running();
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(ended) << play.log();
    EXPECT_NE(play.log().find("Stopped"), std::string::npos) << play.log();
    EXPECT_TRUE(s.waitForState("STOPPED", 5000)) << s.renderer.log();
    // Nothing listens on the media server's port any more.
    EXPECT_NE(s.pair.runInPc({"curl", "-s", "-m", "3", base}, &body), 0);
}

// A file that plays to its end: korv sees the renderer stop after having played, and ends.
TEST_F(KorvcliInNamespaces, PlayingAShortFileToItsEndEndsKorv) {
    Stage& s = *stage_;
    clients::ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string whole = dir.local("whole.webm"), cut = dir.local("short.webm");
    ASSERT_TRUE(clients::writeFile(whole, s.video));
    std::string out;
    ASSERT_EQ(netns::runCommand({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", whole, "-c",
                                 "copy", "-t", "3", cut},
                                &out, 60000),
              0)
        << out;
    const auto start = Clock::now();
    const korvprog::Run r = s.korv({"play", s.descriptionUrl(), cut}, 60000);
    EXPECT_EQ(r.status, 0) << r.out << r.err << s.renderer.log();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    // Not a terminal: plain lines, the last one the stop.
    EXPECT_NE(r.out.find("Playing on " + std::string(kRendererName)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PLAYING  0:00:0"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    EXPECT_EQ(s.state(), "STOPPED");
}

// Three files and a missing one: korv plays them in order on the renderer, says which plays
// and skips the one that is gone, then ends when the last has played.
TEST_F(KorvcliInNamespaces, PlayingSeveralFilesPlaysThemInOrder) {
    Stage& s = *stage_;
    clients::ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string whole = dir.local("whole.webm");
    ASSERT_TRUE(clients::writeFile(whole, s.video));
    std::vector<std::string> files;
    for (const char* name : {"a.webm", "b.webm", "c.webm"}) {
        std::string out;
        ASSERT_EQ(netns::runCommand({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", whole,
                                     "-c", "copy", "-t", "2", dir.local(name)},
                                    &out, 60000),
                  0)
            << out;
        files.push_back(dir.local(name));
    }
    const korvprog::Run r = s.korv({"play", s.descriptionUrl(), files[0], dir.local("gone.webm"),
                                    files[1], files[2], "--json"},
                                   90000);
    EXPECT_EQ(r.status, 0) << r.out << r.err << s.renderer.log();
    std::vector<std::size_t> at;
    for (const std::string& f : files) at.push_back(r.out.find("{\"event\":\"item\",\"url\":\"" + f + "\""));
    for (std::size_t i = 0; i < at.size(); ++i) ASSERT_NE(at[i], std::string::npos) << files[i] << "\n" << r.out;
    EXPECT_LT(at[0], at[1]);
    EXPECT_LT(at[1], at[2]);
    EXPECT_NE(r.err.find("skipped 2/4 gone.webm: it does not open"), std::string::npos) << r.err;
}

// A receiver takes one file: korv says that the others of several are not sent, before it
// pushes (nothing listens on this receiver's port, so the push itself then fails).
TEST_F(KorvcliInNamespaces, AReceiverGivenSeveralFilesIsToldItTakesTheFirstOnly) {
    Stage& s = *stage_;
    clients::ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    std::vector<std::string> files;
    for (const char* name : {"one.webm", "two.webm", "three.webm"}) {
        ASSERT_TRUE(clients::writeFile(dir.local(name), s.video));
        files.push_back(dir.local(name));
    }
    const korvprog::Run r = s.korv({"play", "卧室", files[0], files[1], files[2]});
    EXPECT_NE(r.err.find("is a Whisperplay receiver and takes one file: the first is sent, 2 others are not"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("Serving " + files[0]), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(files[1]), std::string::npos) << r.out;
}

// A live HLS channel the renderer cannot play itself (it names no HLS type among what it
// plays): korv relays it from the pc side's origin, and the renderer, keeping real time,
// plays the relayed stream on and on until Ctrl-C ends korv and stops it.
TEST_F(KorvcliInNamespaces, PlayALiveChannelThroughTheRelay) {
    Stage& s = *stage_;
    clients::ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    // Long enough that the window keeps sliding for the whole test: a live channel that stops
    // is ended by the relay.
    const origin::Made made = origin::makeHls(dir, "live", 90, false);
    ASSERT_TRUE(made.ok) << made.error;
    std::unique_ptr<origin::HlsOrigin> channel;
    s.pair.inPc([&] { channel = std::make_unique<origin::HlsOrigin>(); });
    ASSERT_TRUE(channel && channel->port() != 0);
    origin::serveLive(*channel, "/tv/live.m3u8", "/tv/", made);
    // On the pc side's loopback: only korv, never the renderer, can reach the origin.
    const std::string url = channel->url("/tv/live.m3u8");

    netns::Process play = s.pair.startInPc(
        {korvprog::program(), "play", s.descriptionUrl(), url, "--relay", "auto", "--json"});
    // The relayed stream's address, from the "relaying" line.
    std::string relayed;
    const std::string prefix = "{\"event\":\"relaying\",\"url\":\"";
    for (int i = 0; i < 150 && relayed.empty() && play.running(); ++i) {
        const std::string log = play.log();
        const std::size_t at = log.find(prefix);
        const std::size_t end = at == std::string::npos ? at : log.find('"', at + prefix.size());
        if (end != std::string::npos) relayed = log.substr(at + prefix.size(), end - at - prefix.size());
        else std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(relayed.empty()) << play.log();
    EXPECT_EQ(relayed.rfind("http://" + s.pair.pcAddressText() + ":11661/", 0), 0u) << relayed;
    // Named after the playlist without its extension, as `korv relay` names it.
    EXPECT_EQ(relayed.substr(relayed.rfind('/')), "/live.ts") << relayed;

    PlaybackStatus first;
    ASSERT_TRUE(s.waitFor(
        [&](const PlaybackStatus& st) {
            first = st;
            return st.transport.state == "PLAYING" && st.position.positionSeconds.has_value();
        },
        20000))
        << play.log() << s.renderer.log();
    EXPECT_EQ(first.position.trackUri, relayed);
    EXPECT_NE(play.log().find("{\"event\":\"accepted\",\"url\":\"" + relayed + "\""), std::string::npos)
        << play.log();
    // Ten seconds of the channel played, at about its own pace: the relay kept the renderer fed.
    const long long from = *first.position.positionSeconds;
    const auto t0 = Clock::now();
    PlaybackStatus last;
    EXPECT_TRUE(s.waitFor(
        [&](const PlaybackStatus& st) {
            last = st;
            return st.transport.state == "PLAYING" && st.position.positionSeconds.value_or(0) >= from + 10;
        },
        25000))
        << "state " << last.transport.state << " at " << last.position.positionSeconds.value_or(-1)
        << " s, from " << from << " s\n"
        << play.log() << s.renderer.log();
    EXPECT_GE(Clock::now() - t0, std::chrono::seconds(8));
    EXPECT_TRUE(play.running()) << play.log();
    // The origin was read as a live channel is: its playlist again and again.
    std::size_t reloads = 0;
    for (const std::string& p : channel->requested()) reloads += p == "/tv/live.m3u8";
    EXPECT_GE(reloads, 10u);

    ::kill(play.pid(), SIGINT);
    bool ended = false;
    for (int i = 0; i < 150 && !ended; ++i) {
        ended = !play.running();
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(ended) << play.log();
    EXPECT_NE(play.log().find("{\"event\":\"stopped\""), std::string::npos) << play.log();
    EXPECT_TRUE(s.waitForState("STOPPED", 5000)) << s.renderer.log();
}
