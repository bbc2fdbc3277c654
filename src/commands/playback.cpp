/*
 * Turns the renderer's answers into the playback page and the status line, and runs the single
 * worker loop of PlaybackController. follow() bumps a generation counter under mutex_; run()
 * notices the change, rebuilds its model and makes a RendererControl only for AVTransport devices,
 * then drains queued commands before each status poll. Every exchange with the device and every
 * page update happens with the lock released, and an answer that comes back after another follow()
 * is thrown away. After the page shows an answer, the status listener gets it. While the device is
 * silent, the poll interval doubles up to longestPollMs.
 */
#include "commands/playback.h"

#include <algorithm>
#include <chrono>

#include "common/strings.h"
#include "common/texts.h"
#include "platform/codepage.h"
#include "ui/device_line.h"

namespace {

// The texts:: constants and transportStateWords are GBK bytes, while the window's status line
// takes UTF-16.
std::u16string gbk(std::string_view text) {
    return codepage::toUtf16(text, codepage::CodePage::Gbk);
}

std::u16string utf8(std::string_view text) {
    return codepage::toUtf16(text, codepage::CodePage::Utf8);
}

// The state is trimmed and compared without case, so " playing " matches "PLAYING".
bool isState(const PlaybackStatus& s, std::string_view state) {
    return equalsIgnoringCase(trimWhitespace(s.transport.state), state);
}

// Playing for the button: a renderer between two states is on its way to play.
bool playing(const PlaybackStatus& s) {
    return isState(s, "PLAYING") || isState(s, "TRANSITIONING");
}

// A blank or empty state counts as holding nothing, the same as NO_MEDIA_PRESENT.
bool holdsMedia(const PlaybackStatus& s) {
    return !isState(s, "NO_MEDIA_PRESENT") && !trimWhitespace(s.transport.state).empty();
}

// A missing position is shown as zero, and a missing duration as a dashed placeholder instead of a
// time.
std::string positionText(const PositionInfo& p) {
    return formatHms(p.positionSeconds.value_or(0)) + " / " +
           (p.durationSeconds ? formatHms(*p.durationSeconds) : std::string("-:--:--"));
}

// Keeps the slider values between 0 and 31,622,400 (366 days in seconds), so a negative or huge
// duration from a peer cannot overflow the int.
int clampToInt(long long v) {
    return static_cast<int>(std::clamp<long long>(v, 0, 24LL * 3600 * 366));
}

}  // namespace

// Known states are matched trimmed and without case; both paused states share one wording.
std::string transportStateWords(std::string_view state) {
    static constexpr struct {
        std::string_view state;
        const char* words;
    } kWords[] = {
        {"PLAYING", texts::kStatePlaying},
        {"PAUSED_PLAYBACK", texts::kStatePaused},
        {"PAUSED_RECORDING", texts::kStatePaused},
        {"STOPPED", texts::kStateStopped},
        {"TRANSITIONING", texts::kStateTransitioning},
        {"NO_MEDIA_PRESENT", texts::kStateNoMedia},
    };
    const std::string_view s = trimWhitespace(state);
    for (const auto& w : kWords)
        if (equalsIgnoringCase(s, w.state)) return w.words;
    // Unknown words from a peer: printable ASCII only, and not too long for the label.
    std::string shown;
    // Takes at most the first 40 bytes, and any control or non-ASCII byte becomes a space, so a
    // 60-byte state shows as 40 characters.
    for (char c : s.substr(0, 40)) shown.push_back(c >= 0x20 && c < 0x7f ? c : ' ');
    return shown;
}

// The early returns come in order: nothing pushed, then a Whisperplay receiver, then no poll yet,
// then no answer. Each of them keeps the default Pause text and the disabled controls.
PlaybackView playbackViewOf(const PlaybackModel& model) {
    PlaybackView v;
    v.deviceName = model.deviceName;
    v.playPauseText = texts::kPause;
    // Nothing has been pushed yet: there is no device name and the kind is still zero.
    if (model.deviceName.empty() && model.kind == 0) {
        v.note = texts::kNoPlaybackDevice;
        return v;
    }
    if (model.kind == DEVICE_KIND_WHISPERPLAY) {
        v.note = texts::kCannotControl;
        return v;
    }
    // Before the first poll, only the device name is filled in.
    if (!model.status) return v;
    const PlaybackStatus& s = *model.status;
    if (!s.answered()) {
        v.stateText = texts::kStateNoAnswer;
        return v;
    }
    const bool isPlaying = playing(s);
    v.playPauseText = isPlaying ? texts::kPause : texts::kPlay;
    // While playing, the button pauses and needs Pause to be offered. Otherwise it plays, and that
    // needs loaded media and Play to be offered.
    v.playPauseEnabled = isPlaying ? s.offers("Pause") : holdsMedia(s) && s.offers("Play");
    // When the device reported its action list, Stop follows that list. Without one, Stop is
    // enabled while something is loaded and the device has not already stopped.
    v.stopEnabled = s.actions ? s.offers("Stop") : holdsMedia(s) && !isState(s, "STOPPED");
    const long long duration = s.position.durationSeconds.value_or(0);
    v.seekRange = clampToInt(duration);
    // The position never passes the range: a duration of 0 with a position of 30 gives a range of
    // 0 and a position of 0.
    v.seekPosition = std::min(clampToInt(s.position.positionSeconds.value_or(0)), v.seekRange);
    // Seeking needs a positive duration and Seek to be offered. Without an action list, it also
    // needs the device to be playing or paused in playback.
    v.seekEnabled = duration > 0 && s.offers("Seek") &&
                    (s.actions || isPlaying || isState(s, "PAUSED_PLAYBACK"));
    v.positionText = positionText(s.position);
    v.volumeEnabled = model.hasRenderingControl && s.volume.has_value();
    v.volume = s.volume.value_or(0);
    v.muteEnabled = model.hasRenderingControl && s.mute.has_value();
    v.muted = s.mute.value_or(false);
    // An ERROR_OCCURRED transport status replaces the state words, whatever the state is.
    v.stateText = trimWhitespace(s.transport.status) == "ERROR_OCCURRED"
                      ? std::string(texts::kStateError)
                      : transportStateWords(s.transport.state);
    return v;
}

// Only for AVTransport devices that have been polled. A relay failure takes priority, then the
// relay line while the trimmed state is exactly PLAYING, then "state, separator, title".
std::u16string playbackStatusLine(const PlaybackModel& model) {
    if (!model.status || model.kind != DEVICE_KIND_AVTRANSPORT) return {};
    if (!model.relayFailedLine.empty()) return model.relayFailedLine;
    const PlaybackView v = playbackViewOf(model);
    if (!model.relayLine.empty() && model.status->answered() &&
        trimWhitespace(model.status->transport.state) == "PLAYING")
        return model.relayLine;
    // The title is used only while the device answers; otherwise the line names the device.
    const std::u16string about =
        model.title.empty() || !model.status->answered() ? model.deviceName : utf8(model.title);
    return gbk(v.stateText) + gbk(texts::kStatusSeparator) + about;
}

// The stage picks the lead words, and the device name follows them directly.
std::u16string pushStatusLine(PushStage stage, std::u16string_view deviceName) {
    const char* lead = texts::kStatusPushing;
    switch (stage) {
        case PushStage::Pushing:
            lead = texts::kStatusPushing;
            break;
        case PushStage::Pushed:
            lead = texts::kStatusPushed;
            break;
        case PushStage::Failed:
            lead = texts::kStatusPushFailed;
            break;
        case PushStage::Unreachable:
            lead = texts::kStatusUnreachable;
            break;
    }
    return gbk(lead) + std::u16string(deviceName);
}

// worker_ is the last member declared, so every other member is built before run() starts on the
// new thread.
PlaybackController::PlaybackController(ui::Ui& ui, Options options)
    : ui_(ui), options_(options), worker_([this] { run(); }) {}

// Setting ending_ under the lock before notifying means the worker cannot miss the wake-up between
// its check and its wait.
PlaybackController::~PlaybackController() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

// Clearing the commands and the relay failure here drops what belonged to the previous device. The
// generation bump is what makes run() rebuild its model.
void PlaybackController::follow(const RecordRef& record, std::string title,
                                std::u16string relayLine) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        record_ = record;
        title_ = std::move(title);
        relayLine_ = std::move(relayLine);
        relayFailedLine_.clear();
        commands_.clear();
        ++generation_;
    }
    wake_.notify_all();
}

void PlaybackController::relayFailed(std::u16string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    relayFailedLine_ = std::move(line);
}

RecordRef PlaybackController::followed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

// Does nothing before the first follow(). With eight commands waiting, a ninth pushes out the
// first.
void PlaybackController::queue(Command command) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!record_) return;
        // A user who clicks faster than the device answers: the oldest click goes.
        if (commands_.size() >= 8) commands_.pop_front();
        commands_.push_back(command);
    }
    wake_.notify_all();
}

void PlaybackController::togglePause() {
    queue({Command::Kind::TogglePause});
}
void PlaybackController::stop() {
    queue({Command::Kind::Stop});
}
void PlaybackController::seek(int seconds) {
    queue({Command::Kind::Seek, seconds});
}
void PlaybackController::setVolume(int volume) {
    queue({Command::Kind::Volume, volume});
}
void PlaybackController::setMute(bool mute) {
    queue({Command::Kind::Mute, mute ? 1 : 0});
}

void PlaybackController::setStatusListener(std::function<void(const PlaybackStatus&)> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = std::move(listener);
}

int PlaybackController::pollsDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    return polls_;
}

// TogglePause decides from the last answer seen: it pauses only when that answer said playing or
// transitioning, and plays in every other case, including no answer yet. The action name is used
// only in the failure text.
bool PlaybackController::carryOut(RendererControl& control, const Command& command,
                                  const PlaybackModel& model) {
    std::string_view action;
    ControlResult r;
    switch (command.kind) {
        case Command::Kind::TogglePause:
            if (model.status && model.status->answered() && playing(*model.status)) {
                action = "Pause";
                r = control.pause();
            } else {
                action = "Play";
                r = control.play();
            }
            break;
        case Command::Kind::Stop:
            action = "Stop";
            r = control.stop();
            break;
        case Command::Kind::Seek:
            action = "Seek";
            r = control.seek(command.value);
            break;
        case Command::Kind::Volume:
            action = "SetVolume";
            r = control.setVolume(command.value);
            break;
        case Command::Kind::Mute:
            action = "SetMute";
            r = control.setMute(command.value != 0);
            break;
    }
    if (r.ok()) return true;
    // The text as a message box would show it, in the ANSI code page.
    ui_.setStatusText(codepage::toUtf16(describeControlFailure(action, *r.failure),
                                        codepage::CodePage::Ansi));
    return false;
}

// The page is redrawn on every call; the status line is set only when its text changed.
void PlaybackController::show(const PlaybackModel& model, bool statusChanged) {
    ui_.showPlayback(playbackViewOf(model));
    if (statusChanged) ui_.setStatusText(playbackStatusLine(model));
}

// The locals persist across iterations; seen is the generation the model was built for, and mutex_
// is held at the top of each pass.
void PlaybackController::run() {
    using Clock = std::chrono::steady_clock;
    int seen = 0;
    std::unique_ptr<RendererControl> control;
    PlaybackModel model;
    std::u16string lastLine;
    int waitMs = options_.pollMs;
    Clock::time_point nextPoll = Clock::now();

    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
        if (generation_ != seen) {
            seen = generation_;
            // A null record gives empty fields, so kind 0 and no control: the loop then parks in
            // the wait below.
            const DeviceFields fields = record_ ? record_->snapshot() : DeviceFields{};
            model = PlaybackModel{};
            model.deviceName = ui::shownDeviceName(fields);
            model.kind = fields.kind;
            model.hasRenderingControl = !fields.renderingControlPath.empty();
            model.title = title_;
            model.relayLine = relayLine_;
            control.reset();
            if (fields.kind == DEVICE_KIND_AVTRANSPORT)
                control = std::make_unique<RendererControl>(fields, options_.actionTimeouts,
                                                            options_.statusTimeouts);
            lastLine.clear();
            waitMs = options_.pollMs;
            // The first poll of a newly followed device runs at once.
            nextPoll = Clock::now();
            lock.unlock();
            // The page is shown with the lock released, so UI code that calls back into the
            // controller cannot deadlock.
            ui_.showPlayback(playbackViewOf(model));
            lock.lock();
            continue;
        }
        // A device without a control drops the commands given to it and sleeps until the next
        // follow() or the end.
        if (!control) {
            commands_.clear();
            wake_.wait(lock, [&] { return ending_ || generation_ != seen; });
            continue;
        }
        // Commands go before polls, so a click is not held back by a poll that is due.
        if (!commands_.empty()) {
            const Command command = commands_.front();
            commands_.pop_front();
            lock.unlock();
            const bool done = carryOut(*control, command, model);
            lock.lock();
            // What the command changed shows at once. Its failure stays on the status line
            // until the device's state changes.
            nextPoll = Clock::now();
            if (done) {
                lastLine.clear();
            } else {
                // After a failure, lastLine is set to what the next poll would likely produce, so
                // an unchanged state does not overwrite the error text. After a success, the
                // cleared lastLine makes the next line show.
                lastLine = playbackStatusLine(model);
            }
            continue;
        }
        if (Clock::now() < nextPoll) {
            // Wakes early for the end, for a follow(), or for a new command.
            wake_.wait_until(lock, nextPoll, [&] {
                return ending_ || generation_ != seen || !commands_.empty();
            });
            continue;
        }
        lock.unlock();
        PlaybackStatus status = control->status();
        lock.lock();
        // A poll counts even when its answer is thrown away below.
        ++polls_;
        // The page may have moved on to another device meanwhile: this answer is not its.
        if (ending_ || generation_ != seen) continue;
        // The relay failure is copied under the lock, because relayFailed() writes it from other
        // threads.
        model.relayFailedLine = relayFailedLine_;
        lock.unlock();
        const bool answered = status.answered();
        model.status = std::move(status);
        const std::u16string line = playbackStatusLine(model);
        // A line the user has already read stays put, so an error told since is not wiped
        // out by the same state told again.
        show(model, line != lastLine);
        lastLine = line;
        lock.lock();
        // The listener is copied under the lock and called outside it, so it may call back into
        // this controller.
        const auto listener = listener_;
        lock.unlock();
        if (listener) listener(*model.status);
        // With the defaults, a silent device is polled after 2000, 4000, 8000, then 8000 ms again;
        // one answer resets the interval to 1000.
        waitMs = answered ? options_.pollMs : std::min(waitMs * 2, options_.longestPollMs);
        lock.lock();
        // The next poll is timed from after the listener returns.
        nextPoll = Clock::now() + std::chrono::milliseconds(waitMs);
    }
}

PlaybackController& programPlayback(ui::Ui& ui) {
    // The static runs its initializer once; the object is never deleted, so its destructor never
    // waits on the worker.
    static PlaybackController* const controller = new PlaybackController(ui);
    return *controller;
}

void playPausePressed(PlaybackController& playback) {
    playback.togglePause();
}

// The stop is queued for the worker, but the relay of the followed device is ended right away on
// this thread.
void stopPressed(PlaybackController& playback, const RelayDispatch& relay) {
    playback.stop();
    endRelayOf(relay, playback.followed());
}

void seekReleased(ui::Ui& ui, PlaybackController& playback) {
    playback.seek(ui.seekSliderPosition());
}

void volumeReleased(ui::Ui& ui, PlaybackController& playback) {
    playback.setVolume(ui.volumeSliderPosition());
}

void muteClicked(ui::Ui& ui, PlaybackController& playback) {
    playback.setMute(ui.muteChecked());
}
