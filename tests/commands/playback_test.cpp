// CTest label: threads
// The playback page: what it shows for what a device says, and the controller that polls the
// device pushed to last and carries out the page's commands, against renderers on loopback.
#include "commands/playback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "commands/push.h"
#include "common/texts.h"
#include "platform/codepage.h"
#include "common/worker_group.h"
#include "server/media_session.h"
#include "support/playing_renderer.h"
#include "ui/memory_ui.h"

namespace {

using fake::PlayingRenderer;

// An OK answer with volume 30 and not muted, which is why the expected views below carry a volume
// of 30.
PlaybackStatus answered(const std::string& state, std::optional<long long> position,
                        std::optional<long long> duration) {
    PlaybackStatus s;
    s.transport.state = state;
    s.transport.status = "OK";
    s.position.positionSeconds = position;
    s.position.durationSeconds = duration;
    s.volume = 30;
    s.mute = false;
    return s;
}

// An AVTransport model with a fixed name and title. sound false leaves it without
// RenderingControl, and that disables volume and mute.
PlaybackModel renderer(std::optional<PlaybackStatus> status, bool sound = true) {
    PlaybackModel m;
    m.deviceName = u"客厅 TV";
    m.kind = DEVICE_KIND_AVTRANSPORT;
    m.hasRenderingControl = sound;
    m.title = "片.mp4";
    m.status = std::move(status);
    return m;
}

// Short timings for loopback: a poll every 50 ms with gaps growing to at most 400 ms, and a 300 ms
// wait for an answer. Status requests use the same timeouts as actions.
PlaybackController::Options quick() {
    PlaybackController::Options o;
    o.pollMs = 50;
    o.longestPollMs = 400;
    o.actionTimeouts.connectMs = 1000;
    o.actionTimeouts.sendMs = 1000;
    o.actionTimeouts.answerMs = 300;
    o.statusTimeouts = o.actionTimeouts;
    return o;
}

// Waits (bounded) until done() holds.
template <typename F>
bool eventually(F done, int ms = 5000) {
    // Checks every 10 ms until the deadline, then once more, so a condition met during the last
    // sleep still counts.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// A renderer set up as a case wants it, and a page following it.
struct Following {
    // The page follows the device from construction on, so polling has begun before the case's
    // body runs. kind lets a case turn the same loopback device into a receiver.
    explicit Following(PlayingRenderer::Options o, int kind = DEVICE_KIND_AVTRANSPORT)
        : tv(std::move(o)), playback(ui, quick()) {
        RecordRef record = tv.device();
        record->setKind(kind);
        playback.follow(record, "a.mp4");
    }
    // Members are built in declaration order, so ui exists before playback takes it, and playback
    // is destroyed before ui and tv.
    PlayingRenderer tv;
    ui::MemoryUi ui;
    PlaybackController playback;
};

}  // namespace

TEST(PlaybackView, FollowsWhatTheDeviceSays) {
    struct Case {
        const char* what;
        PlaybackModel model;
        PlaybackView want;
    };
    // No device: only the note and the Pause label; every other field keeps its default.
    PlaybackView none;
    none.note = texts::kNoPlaybackDevice;
    none.playPauseText = texts::kPause;

    PlaybackView receiver;
    receiver.deviceName = u"卧室 Stick";
    receiver.note = texts::kCannotControl;
    receiver.playPauseText = texts::kPause;
    PlaybackModel receiverModel;
    receiverModel.deviceName = u"卧室 Stick";
    receiverModel.kind = DEVICE_KIND_WHISPERPLAY;
    receiverModel.status = answered("PLAYING", 1, 2);  // never asked, but never shown either

    PlaybackView notAsked;
    notAsked.deviceName = u"客厅 TV";
    notAsked.playPauseText = texts::kPause;

    PlaybackView silent = notAsked;
    silent.stateText = texts::kStateNoAnswer;
    PlaybackStatus noAnswer;
    noAnswer.failure = ControlFailure{ControlFailure::Kind::NoAnswer};

    // 83 s into 5400 s reads "0:01:23 / 1:30:00", and seekRange is the duration in seconds.
    PlaybackView playing = notAsked;
    playing.playPauseEnabled = true;
    playing.stopEnabled = true;
    playing.seekEnabled = true;
    playing.seekRange = 5400;
    playing.seekPosition = 83;
    playing.positionText = "0:01:23 / 1:30:00";
    playing.volumeEnabled = true;
    playing.volume = 30;
    playing.muteEnabled = true;
    playing.stateText = texts::kStatePlaying;

    PlaybackView paused = playing;
    paused.playPauseText = texts::kPlay;
    paused.stateText = texts::kStatePaused;

    // Stopped at the start: nothing to stop, still something to play and seek in.
    PlaybackView stopped = playing;
    stopped.playPauseText = texts::kPlay;
    stopped.stopEnabled = false;
    stopped.seekEnabled = false;
    // The position comes from the answer, which is 0 here.
    stopped.seekPosition = 0;
    stopped.positionText = "0:00:00 / 1:30:00";
    stopped.stateText = texts::kStateStopped;

    // A live stream: no duration, so nothing to seek in.
    PlaybackView live = playing;
    live.seekEnabled = false;
    live.seekRange = 0;
    live.seekPosition = 0;
    live.positionText = "0:01:23 / -:--:--";

    PlaybackView noSound = playing;
    noSound.volumeEnabled = false;
    noSound.muteEnabled = false;

    // The device lists what it takes now: no Seek, no Stop.
    PlaybackStatus limitedStatus = answered("PLAYING", 83, 5400);
    // Once the device lists its actions, only the listed ones enable their controls: Pause and
    // Play keep play/pause, while Seek and Stop go off.
    limitedStatus.actions = std::vector<std::string>{"Pause", "Play"};
    PlaybackView limited = playing;
    limited.seekEnabled = false;
    limited.stopEnabled = false;

    PlaybackStatus brokenStatus = answered("STOPPED", std::nullopt, std::nullopt);
    brokenStatus.transport.status = "ERROR_OCCURRED";
    // An error with no position or duration reads 0:00:00 with a dashed duration, and the seek
    // range drops to 0.
    PlaybackView broken = stopped;
    broken.stateText = texts::kStateError;
    broken.seekRange = 0;
    broken.positionText = "0:00:00 / -:--:--";

    // NO_MEDIA_PRESENT disables play/pause as well, unlike a plain stop.
    PlaybackView empty = stopped;
    empty.playPauseEnabled = false;
    empty.seekRange = 0;
    empty.positionText = "0:00:00 / -:--:--";
    empty.stateText = texts::kStateNoMedia;

    const Case cases[] = {
        {"nothing pushed yet", PlaybackModel{}, none},
        {"a Whisperplay receiver", receiverModel, receiver},
        {"not asked yet", renderer(std::nullopt), notAsked},
        {"no answer", renderer(noAnswer), silent},
        {"playing", renderer(answered("PLAYING", 83, 5400)), playing},
        {"between states, on its way to play", renderer(answered("TRANSITIONING", 83, 5400)),
         [&] {
             // TRANSITIONING keeps every control of a playing device and changes only the state
             // text.
             PlaybackView v = playing;
             v.stateText = texts::kStateTransitioning;
             return v;
         }()},
        {"paused", renderer(answered("PAUSED_PLAYBACK", 83, 5400)), paused},
        {"stopped", renderer(answered("STOPPED", 0, 5400)), stopped},
        {"a live stream", renderer(answered("PLAYING", 83, std::nullopt)), live},
        {"no RenderingControl", renderer(answered("PLAYING", 83, 5400), false), noSound},
        {"actions listed", renderer(limitedStatus), limited},
        {"the device reports an error", renderer(brokenStatus), broken},
        {"no media", renderer(answered("NO_MEDIA_PRESENT", std::nullopt, std::nullopt)), empty},
        {"a position past the end", renderer(answered("PLAYING", 6000, 5400)), [&] {
             // A position past the end is held to the duration on the slider (6000 becomes 5400),
             // while the text shows the reported 1:40:00.
             PlaybackView v = playing;
             v.seekPosition = 5400;
             v.positionText = "1:40:00 / 1:30:00";
             return v;
         }()},
    };
    for (const Case& c : cases) {
        // Names the failing case in the assertion output, since the loop reuses one expectation
        // line.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(playbackViewOf(c.model), c.want);
    }
}

TEST(PlaybackView, StateWordsAndStatusLines) {
    // State words are matched after trimming and regardless of case, so " paused_playback " finds
    // kStatePaused.
    EXPECT_EQ(transportStateWords(" paused_playback "), texts::kStatePaused);
    // A state we have no words for is shown as sent, made printable and short.
    EXPECT_EQ(transportStateWords("CUSTOM\x01STATE\n"), "CUSTOM STATE");
    // Unknown states are cut to 40 characters.
    EXPECT_EQ(transportStateWords(std::string(100, 'X')), std::string(40, 'X'));

    EXPECT_EQ(playbackStatusLine(renderer(answered("PLAYING", 1, 2))), u"正在播放：片.mp4");
    EXPECT_EQ(playbackStatusLine(renderer(answered("PAUSED_PLAYBACK", 1, 2))), u"已暂停：片.mp4");
    // With no title, the line names the device instead.
    PlaybackModel untitled = renderer(answered("STOPPED", 1, 2));
    untitled.title.clear();
    EXPECT_EQ(playbackStatusLine(untitled), u"已停止：客厅 TV");
    PlaybackStatus noAnswer;
    noAnswer.failure = ControlFailure{ControlFailure::Kind::NoAnswer};
    EXPECT_EQ(playbackStatusLine(renderer(noAnswer)), u"设备无应答：客厅 TV");
    // A model that has not been asked yet gives an empty line.
    EXPECT_EQ(playbackStatusLine(renderer(std::nullopt)), u"");

    EXPECT_EQ(pushStatusLine(PushStage::Pushing, u"客厅 TV"), u"正在推送到 客厅 TV");
    EXPECT_EQ(pushStatusLine(PushStage::Pushed, u"客厅 TV"), u"已推送到 客厅 TV");
    EXPECT_EQ(pushStatusLine(PushStage::Failed, u"客厅 TV"), u"推送失败：客厅 TV");
    EXPECT_EQ(pushStatusLine(PushStage::Unreachable, u"客厅 TV"), u"无法连接：客厅 TV");
}

// The whole round: the page follows a playing renderer, and each control reaches it and shows
// on the page at the next answer.
TEST(PlaybackController, EachControlReachesTheRendererAndShowsOnThePage) {
    // The default fake renderer plays at 83 of 5400 s with volume 20, as the first checks below
    // show.
    PlayingRenderer tv;
    ui::MemoryUi ui;
    PlaybackController playback(ui, quick());
    playback.follow(tv.device(), "片.mp4");

    ASSERT_TRUE(eventually([&] { return ui.playbackView().stateText == texts::kStatePlaying; }));
    PlaybackView v = ui.playbackView();
    EXPECT_EQ(v.deviceName, u"Playing TV");
    EXPECT_EQ(v.playPauseText, texts::kPause);
    EXPECT_EQ(v.positionText, "0:01:23 / 1:30:00");
    EXPECT_EQ(v.volume, 20);
    EXPECT_EQ(ui.statusText(), u"正在播放：片.mp4");

    // Each control is checked through the page: the change appears once a later poll brings the
    // renderer's new answer, and the fake's own state is then read directly.
    playPausePressed(playback);
    ASSERT_TRUE(eventually([&] { return ui.playbackView().playPauseText == texts::kPlay; }));
    EXPECT_EQ(tv.state(), "PAUSED_PLAYBACK");
    EXPECT_EQ(ui.statusText(), u"已暂停：片.mp4");
    playPausePressed(playback);
    ASSERT_TRUE(eventually([&] { return ui.playbackView().playPauseText == texts::kPause; }));
    EXPECT_EQ(tv.state(), "PLAYING");

    // seekReleased takes the slider's value, 1800, from the ui, and the fake records the seek unit
    // it received.
    ui.moveSeekSlider(1800);
    seekReleased(ui, playback);
    ASSERT_TRUE(eventually([&] { return ui.playbackView().seekPosition == 1800; }));
    EXPECT_EQ(tv.positionSeconds(), 1800);
    EXPECT_EQ(tv.seekUnits(), std::vector<std::string>{"REL_TIME"});

    // Volume and mute are both sent before waiting, and the single wait on muted covers both,
    // because volume is checked afterwards on the fake and on the page.
    ui.moveVolumeSlider(30);
    volumeReleased(ui, playback);
    ui.tickMute(true);
    muteClicked(ui, playback);
    ASSERT_TRUE(eventually([&] { return ui.playbackView().muted; }));
    EXPECT_EQ(tv.volume(), 30);
    EXPECT_EQ(ui.playbackView().volume, 30);
    EXPECT_TRUE(tv.muted());

    stopPressed(playback);
    ASSERT_TRUE(eventually([&] { return ui.playbackView().stateText == texts::kStateStopped; }));
    EXPECT_EQ(tv.state(), "STOPPED");
    EXPECT_EQ(ui.statusText(), u"已停止：片.mp4");
    EXPECT_TRUE(ui.messages().empty()) << "the page tells on the status line, not in boxes";
}

TEST(PlaybackController, WhatARendererRefusesOrLacks) {
    {
        SCOPED_TRACE("701 to Pause: told on the status line, and it stays there");
        PlayingRenderer::Options o;
        // The fake answers Pause with error 701.
        o.faults["Pause"] = 701;
        Following f(o);
        auto& [tv, ui, playback] = f;
        // Waits for the first answer so the press meets an enabled control.
        ASSERT_TRUE(eventually([&] { return ui.playbackView().playPauseEnabled; }));
        playPausePressed(playback);
        const std::u16string told = u"Pause failed: error 701 (Refused by the test)";
        ASSERT_TRUE(eventually([&] { return ui.statusText() == told; }))
            << codepage::fromUtf16(ui.statusText(), codepage::CodePage::Utf8);
        // After three more polls of an unchanged PLAYING state, the failure must still be on the
        // status line.
        const int polls = playback.pollsDone();
        ASSERT_TRUE(eventually([&] { return playback.pollsDone() >= polls + 3; }));
        EXPECT_EQ(ui.statusText(), told) << "the same state polled again wiped the error";
        EXPECT_EQ(tv.state(), "PLAYING");
    }
    {
        SCOPED_TRACE("710 to REL_TIME: ABS_TIME, and from then on only that");
        PlayingRenderer::Options o;
        // The fake refuses REL_TIME with 710. The first seek retries with ABS_TIME and the second
        // goes straight to ABS_TIME: three Seek calls for two seeks.
        o.faults["Seek:REL_TIME"] = 710;
        Following f(o);
        auto& [tv, ui, playback] = f;
        playback.seek(30);
        playback.seek(60);
        ASSERT_TRUE(eventually([&] { return tv.seekUnits().size() == 3; }));
        EXPECT_EQ(tv.seekUnits(),
                  (std::vector<std::string>{"REL_TIME", "ABS_TIME", "ABS_TIME"}));
        ASSERT_TRUE(eventually([&] { return ui.playbackView().seekPosition == 60; }));
        for (const auto& line : ui.statusHistory())
            EXPECT_EQ(line.find(u"failed"), std::u16string::npos) << "a fallback is no failure";
    }
    {
        SCOPED_TRACE("no RenderingControl, GetCurrentTransportActions refused");
        PlayingRenderer::Options o;
        o.renderingControl = false;
        // With actions reset, the fake refuses GetCurrentTransportActions.
        o.actions.reset();
        Following f(o);
        auto& [tv, ui, playback] = f;
        // Three polls leave room for a second request. The count of exactly one below shows the
        // refusal is remembered.
        ASSERT_TRUE(eventually([&] { return playback.pollsDone() >= 3; }));
        const PlaybackView v = ui.playbackView();
        EXPECT_FALSE(v.volumeEnabled);
        EXPECT_FALSE(v.muteEnabled);
        EXPECT_TRUE(v.seekEnabled) << "a device that does not say what it offers gets all";
        const auto actions = tv.actions();
        EXPECT_EQ(std::count(actions.begin(), actions.end(), "GetCurrentTransportActions"), 1)
            << "asked again after it was refused";
        // Without RenderingControl, the volume is never requested.
        EXPECT_EQ(std::count(actions.begin(), actions.end(), "GetVolume"), 0);
    }
    {
        SCOPED_TRACE("actions without Seek");
        PlayingRenderer::Options o;
        // The device lists Pause and Stop but not Seek.
        o.actions = "Pause,Stop";
        Following f(o);
        auto& [tv, ui, playback] = f;
        ASSERT_TRUE(eventually([&] { return ui.playbackView().stateText == texts::kStatePlaying; }));
        EXPECT_FALSE(ui.playbackView().seekEnabled);
        EXPECT_TRUE(ui.playbackView().playPauseEnabled);
    }
    {
        SCOPED_TRACE("a Whisperplay receiver is never asked anything");
        Following f(PlayingRenderer::Options{}, DEVICE_KIND_WHISPERPLAY);
        auto& [tv, ui, playback] = f;
        ASSERT_TRUE(eventually([&] { return ui.playbackView().note == texts::kCannotControl; }));
        playback.togglePause();
        // A fixed wait, because nothing should happen: about four polling periods at 50 ms, after
        // which the fake must have received no action at all.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(tv.actions().empty());
    }
}

// A renderer that stops answering: the page says so, one question is out at a time, and the
// questions come less and less often; when it answers again, the page is back at once.
TEST(PlaybackController, ASilentRendererTurnsThePageToNoAnswerAndPollingBacksOff) {
    PlayingRenderer tv;
    ui::MemoryUi ui;
    PlaybackController::Options o = quick();
    // Status requests wait 100 ms for an answer instead of 300, so a silent device is detected
    // sooner.
    o.statusTimeouts.answerMs = 100;
    PlaybackController playback(ui, o);
    playback.follow(tv.device(), "a.mp4");
    ASSERT_TRUE(eventually([&] { return ui.playbackView().stateText == texts::kStatePlaying; }));

    tv.setSilent(true);
    ASSERT_TRUE(eventually([&] { return ui.playbackView().stateText == texts::kStateNoAnswer; }));
    EXPECT_EQ(ui.statusText(), u"设备无应答：Playing TV");
    // While the device does not answer, play/pause is disabled.
    EXPECT_FALSE(ui.playbackView().playPauseEnabled);
    const int before = playback.pollsDone();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // Counts the polls made during 2.5 s of silence.
    const int silentPolls = playback.pollsDone() - before;
    // Without back-off a poll would go every 150 ms (100 waiting, 50 between): about 16. With
    // it the gaps grow to 400 ms.
    EXPECT_LE(silentPolls, 8) << "polling did not back off";
    // The lower bound shows polling keeps going while the device is silent.
    EXPECT_GE(silentPolls, 2) << "polling stopped";

    tv.setSilent(false);
    // Once the fake answers again, the page must return to playing within the default wait of
    // eventually.
    ASSERT_TRUE(eventually([&] { return ui.playbackView().stateText == texts::kStatePlaying; }));
}

// Push on a worker: Push disabled and the status line telling it while the device thinks, the
// window's thread free; afterwards Push back, the status line saying how it went, and the
// page following the device.
TEST(PushOnAWorker, PushIsHeldBackWhileItRunsAndThePageFollowsTheDevice) {
    PlayingRenderer tv;
    ui::MemoryUi ui;
    PlaybackController playback(ui, quick());
    RecordRef record = tv.device();
    // The device is listed and selected and the address is set, because startPush is given only
    // the ui and reads its target from there.
    ui.addDeviceIfAbsent("127.0.0.1:1  Playing TV", record.get());
    ui.selectDevice(0);
    ui.setAddressText("http://10.0.0.1/movie.mp4");

    // The gate is locked before the push, so the dispatch blocks inside the worker. Meanwhile the
    // test sees Push disabled and the "pushing" line.
    std::mutex gate;
    gate.lock();
    PushDispatch dispatch;
    int pushes = 0;
    dispatch.renderer = [&](ui::Ui&, const DeviceRecord&, const PushItem& item) {
        std::lock_guard<std::mutex> wait(gate);
        ++pushes;
        // The push succeeds only when the title taken from the address is movie.mp4.
        return item.title == "movie.mp4" ? 0 : 1;
    };
    MediaSession session;
    {
        WorkerGroup workers;
        startPush(ui, session, "127.0.0.1", dispatch, workers, &playback);
        EXPECT_FALSE(ui.pushEnabled());
        EXPECT_EQ(ui.statusText(), u"正在推送到 Playing TV");
        // Unlocking lets the worker finish. The checks after the block read pushes at once, so
        // they depend on the group having finished when it goes out of scope.
        gate.unlock();
    }
    EXPECT_EQ(pushes, 1);
    EXPECT_TRUE(ui.pushEnabled());
    // After the push, the page starts following the device and the status line moves on to
    // playing.
    ASSERT_TRUE(eventually([&] { return ui.statusText() == u"正在播放：movie.mp4"; }));
    const auto history = ui.statusHistory();
    EXPECT_NE(std::find(history.begin(), history.end(), u"已推送到 Playing TV"), history.end());

    // A refused push: Push back, the failure on the status line, the page left as it was.
    dispatch.renderer = [](ui::Ui&, const DeviceRecord&, const PushItem&) { return 1; };
    {
        WorkerGroup workers;
        // This push goes to the same selected device, and its dispatch refuses.
        startPush(ui, session, "127.0.0.1", dispatch, workers, &playback);
    }
    EXPECT_TRUE(ui.pushEnabled());
    EXPECT_EQ(ui.statusHistory().back(), u"推送失败：Playing TV");

    // A check that fails never disables Push.
    ui.resetDevices();
    {
        WorkerGroup workers;
        startPush(ui, session, "127.0.0.1", dispatch, workers, &playback);
    }
    EXPECT_TRUE(ui.pushEnabled());
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].text, texts::kListEmpty);
}
