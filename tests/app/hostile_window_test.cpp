// The real window under Wine while peers misbehave. A probe thread keeps sending the window a
// message and times each round trip: during a Search among hostile renderers, an SSDP flood,
// a crowd of made-up renderers and damaged mDNS replies, the window answers within a second
// and Search comes back. A push to a hostile renderer never holds the window (the push runs on
// a worker) and ends within its own time-outs, with a message.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/gui_support.h"
#include "commands/kept_settings.h"
#include "commands/remembered_devices.h"
#include "commands/search.h"
#include "common/ids.h"
#include "common/kept_texts.h"
#include "common/texts.h"
#include "discovery/description_worker.h"
#include "platform/codepage.h"
#include "push/push.h"
#include "settings/settings_store.h"
#include "support/fake_http.h"
#include "support/fake_renderer.h"
#include "support/hostile_peers.h"

namespace {

using Clock = std::chrono::steady_clock;
using gui::RoundTripProbe;
using gui::SearchRun;
using gui::searchAndWait;
using gui::testUi;
using gui::testWindow;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}


// The lines of the real device list box.
std::vector<std::string> deviceLines() {
    HWND list = GetDlgItem(testWindow(), IDC_DEVICE_LIST);
    std::vector<std::string> lines;
    const int n = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        const int length = static_cast<int>(SendMessageA(list, LB_GETTEXTLEN, i, 0));
        if (length < 0) continue;
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(length));
        lines.push_back(text);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

void expectAnswering(const RoundTripProbe& probe) {
    std::printf("  %d round trips, the longest %lld ms\n", probe.trips(), probe.longestMs());
    EXPECT_LT(probe.longestMs(), 1000) << "the window held a message that long";
    EXPECT_EQ(probe.unanswered(), 0);
    EXPECT_GT(probe.trips(), 20);
}

}  // namespace

TEST(HostileWindow, SearchAmongHostileRenderersAndDamagedMdnsReplies) {
    testWindow();
    // The receiver is remembered under the name it had once; every Search lists it before
    // the search's own replies come, which then name it as it names itself now.
    settings::SettingsStore* kept = keptSettingsStore();
    ASSERT_TRUE(kept);
    kept->update([](settings::Settings& k) {
        k.devices = {{settings::DeviceKind::Whisperplay, hostile::kMdnsHostPort, "Stick (old name)"}};
    });
    testUi().resetDevices();
    hostile::RendererFarm farm = hostile::startRenderers();
    ASSERT_TRUE(farm.ok);

    DiscoveryOptions options = hostile::loopbackDiscovery();
    options.mdnsWindowMs = 1500;
    options.refreshed = programDiscoveryOptions().refreshed;
    hostile::SearchPeer ssdp(options.ssdpTarget, [&](net::Socket& s, const net::Endpoint& from) {
        hostile::sendAll(s, from, hostile::ssdpReplies(farm.hostPorts));
    });
    hostile::SearchPeer mdns(options.mdnsTarget, [](net::Socket& s, const net::Endpoint& from) {
        hostile::sendAll(s, from, hostile::damagedMdnsReplies());
        // The whole reply once the burst has been read: a worker slowed by a busy machine lets
        // its socket's buffer fill, and the last of a thousand datagrams sent at once is the
        // one dropped.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        hostile::sendAll(s, from, {hostile::wholeMdnsReply()});
    });
    ASSERT_TRUE(ssdp.ok());
    ASSERT_TRUE(mdns.ok());

    RoundTripProbe probe(testWindow());
    const SearchRun run = searchAndWait(options, 30000, [] { listRememberedDevices(testUi(), false); });
    probe.stop();
    ssdp.join();
    mdns.join();
    // The remembered receiver's quiet check names its line from its thread: pumped meanwhile.
    ASSERT_TRUE(gui::runOffWindowThread([] { waitForDeviceWorkers(std::chrono::seconds(10)); }, 15000));

    EXPECT_GE(run.backMs, 0) << "Search never came back";
    EXPECT_LT(run.backMs, options.searchWindowMs + 1000);
    EXPECT_TRUE(run.workersEnded);
    expectAnswering(probe);
    // Described renderers and the receiver show their names after the address.
    std::vector<std::string> expected = farm.hostPorts;
    expected[hostile::kBigIcon] += "  Big Icon";
    expected[hostile::kHalfDescription] += "  Half";
    expected.push_back(std::string(hostile::kMdnsHostPort) + "  Living room TV stick");
    std::sort(expected.begin(), expected.end());
    // Nothing answers at the receiver's address here: its quiet check may have marked it.
    const std::string offline = codepage::fromUtf16(texts::kOfflineMark, codepage::CodePage::Ansi);
    std::vector<std::string> lines = deviceLines();
    for (std::string& l : lines) {
        if (l.size() > offline.size() && l.compare(l.size() - offline.size(), offline.size(), offline) == 0)
            l.resize(l.size() - offline.size());
    }
    EXPECT_EQ(lines, expected);
    // And it is remembered by that name from now on.
    const settings::Settings after = kept->load();
    ASSERT_EQ(after.devices.size(), 1u);
    EXPECT_EQ(after.devices[0].name, "Living room TV stick");
    EXPECT_EQ(after.devices[0].location, hostile::kMdnsHostPort);
    for (auto& s : farm.servers) s->stop();
    testUi().resetDevices();
}

TEST(HostileWindow, SsdpFloodForTheWholeSearch) {
    testWindow();
    testUi().resetDevices();
    FakeHttpServer renderer(net::LOOPBACK_ADDRESS, hostile::describedAs("Real"));
    ASSERT_TRUE(renderer.valid());
    const DiscoveryOptions options = hostile::loopbackDiscovery();
    int sent = 0;
    long long floodMs = 0;
    hostile::SearchPeer peer(options.ssdpTarget, [&](net::Socket& s, const net::Endpoint& from) {
        sent = hostile::ssdpFlood(s, from, hostile::ssdpReply(renderer.hostPort()),
                                  options.searchWindowMs + 200, &floodMs);
    });
    ASSERT_TRUE(peer.ok());

    RoundTripProbe probe(testWindow());
    const SearchRun run = searchAndWait(options, 15000);
    probe.stop();
    peer.join();

    ASSERT_GT(floodMs, 0);
    EXPECT_GT(sent * 1000LL / floodMs, 2000) << "the flood was not a flood";
    EXPECT_GE(run.backMs, 0) << "Search never came back";
    EXPECT_LT(run.backMs, options.searchWindowMs + 1000);
    EXPECT_TRUE(run.workersEnded);
    expectAnswering(probe);
    // Described by the worker, the line shows the renderer's name.
    EXPECT_EQ(deviceLines(), std::vector<std::string>{renderer.hostPort() + "  Real"});
    EXPECT_EQ(renderer.requests().size(), 1u);
    renderer.stop();
    testUi().resetDevices();
}

TEST(HostileWindow, MadeUpRenderersFillTheListWhileTheWindowAnswers) {
    testWindow();
    testUi().resetDevices();
    FakeHttpServer silent(net::ANY_ADDRESS, hostile::silent());
    ASSERT_TRUE(silent.valid());
    DiscoveryOptions options = hostile::loopbackDiscovery();
    options.httpResponseTimeMs = 400;
    options.httpReceiveTimeoutMs = 400;
    // The program's own search window: 120 replies each wait for their line on the window
    // thread, and on a busy machine that takes longer than the short window of the other tests.
    options.searchWindowMs = DiscoveryOptions{}.searchWindowMs;
    constexpr int RENDERERS = 120;
    hostile::SearchPeer peer(options.ssdpTarget, [&](net::Socket& s, const net::Endpoint& from) {
        // Renderers answer a search within its MX seconds, not all in the same
        // millisecond: the replies come in tens, 40 ms apart (still 250 a second).
        hostile::sendAll(s, from, hostile::madeUpRendererReplies(RENDERERS, silent.port()), 10,
                         40);
    });
    ASSERT_TRUE(peer.ok());

    RoundTripProbe probe(testWindow());
    const SearchRun run = searchAndWait(options, 30000);
    probe.stop();
    peer.join();

    EXPECT_GE(run.backMs, 0) << "Search never came back";
    EXPECT_TRUE(run.workersEnded);
    expectAnswering(probe);
    EXPECT_EQ(deviceLines().size(), static_cast<std::size_t>(RENDERERS));
    EXPECT_EQ(descriptionWorkersRunning(), 0);
    silent.stop();
    testUi().resetDevices();
}

// Push pressed on a renderer that misbehaves. The push ends within its time-outs (a
// connection, then one answer of Stop) and the user is told, while the window answers every
// message within 100 ms.
TEST(HostileWindow, PushToHostileRenderersEndsWithinItsTimeOutsWithAMessage) {
    using fake::ControlReply;
    using fake::ControlRequest;
    struct Case {
        const char* what;
        fake::FakeRenderer::Script script;
    };
    const std::vector<Case> cases = {
        {"accepts and never answers",
         [](const ControlRequest&) {
             ControlReply r;
             r.then = ControlReply::Then::HoldSilently;
             return r;
         }},
        {"answers 10 MB of garbage",
         [](const ControlRequest&) {
             ControlReply r;
             for (unsigned i = 0; i < 10; ++i) r.segments.push_back(hostile::garbage(1 << 20, i));
             r.then = ControlReply::Then::Close;
             return r;
         }},
        {"an answer that never ends",
         [](const ControlRequest&) {
             ControlReply r;
             // No length: the body runs to the close, which never comes in time.
             r.segments.push_back("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<s:");
             for (int i = 0; i < 400; ++i) r.segments.push_back(std::string(64, ' '));
             r.pauseMs = 50;
             r.then = ControlReply::Then::Close;
             return r;
         }},
        // (A head read whole with a body cut short counts as the renderer's answer: some
        // renderers give a wrong Content-Length.)
        {"closes in the middle of the head",
         [](const ControlRequest&) {
             ControlReply r;
             r.segments = {"HTTP/1.1 200 OK\r\nContent-Le"};
             r.then = ControlReply::Then::Close;
             return r;
         }},
    };
    const PushTimeouts bounds;  // what the Push button uses
    testWindow();
    // The URL as it is: these renderers are about the push, not the live-channel relay.
    SendMessageA(testUi().control(IDC_RELAY_MODE), CB_SETCURSEL, 2, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::FakeRenderer renderer(c.script);
        ASSERT_NE(renderer.port(), 0);
        ASSERT_TRUE(gui::listAndSelectLoopbackRenderer(renderer.port(), "/ctl"));
        testUi().setAddressText("http://10.0.0.1/live.m3u8");
        testUi().enableAddress(true);
        testUi().clearMessages();

        RoundTripProbe probe(testWindow());
        const auto start = Clock::now();
        gui::command(IDC_PUSH);
        EXPECT_FALSE(testUi().pushEnabled()) << "Push is not given back while the push runs";
        // The push runs on a worker: the window answers all along, and Push comes back when
        // the push has ended.
        const bool ended = gui::pumpUntil([] { return testUi().pushEnabled(); },
                                          bounds.connectMs + bounds.answerMs + 5000);
        const long long pushMs = msSince(start);
        // And it goes on answering after it.
        gui::pumpUntil([&] { return probe.trips() >= 5; }, 3000);
        std::printf("  %s: the push took %lld ms, the longest round trip %lld ms\n", c.what,
                    pushMs, probe.longestMs());
        probe.stop();

        EXPECT_TRUE(ended);
        EXPECT_LT(pushMs, bounds.connectMs + bounds.answerMs + 1500);
        EXPECT_LT(probe.longestMs(), 100) << "the window held a message that long";
        EXPECT_GE(probe.trips(), 5);
        EXPECT_EQ(probe.unanswered(), 0);
        const auto messages = testUi().messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].caption, texts::kFailed);
        EXPECT_EQ(renderer.actions(), std::vector<std::string>{"Stop"});
        EXPECT_TRUE(renderer.waitClientClosedAll(3000)) << "a connection was left open";
    }
    testUi().clearMessages();
    testUi().setAddressText("");
    testUi().resetDevices();
    SendMessageA(testUi().control(IDC_RELAY_MODE), CB_SETCURSEL, 0, 0);
}
