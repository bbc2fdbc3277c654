#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "commands/relay.h"
#include "common/device_record.h"
#include "push/renderer_control.h"
#include "ui/playback_view.h"
#include "ui/ui.h"

// What the playback page knows of the device it controls.
struct PlaybackModel {
    std::u16string deviceName;  // empty: nothing pushed yet
    std::int32_t kind = 0;      // DEVICE_KIND_*
    bool hasRenderingControl = false;
    std::string title;  // UTF-8, as pushed; may be empty
    // While a relayed channel plays, the status line tells the relay (relayingStatusLine)
    // instead of the state; empty for what is not relayed.
    std::u16string relayLine;
    // Once the relay has failed, the status line keeps telling why (relayFailedStatusLine),
    // whatever the renderer does next: a TV whose stream ended stops, and "stopped" alone
    // would hide the reason.
    std::u16string relayFailedLine;
    // The device's last answer; absent until it is first asked.
    std::optional<PlaybackStatus> status;
};

// The transport state in the window's words (GBK); a state we have no words for is shown as
// the renderer sent it.
std::string transportStateWords(std::string_view state);

// The page for what the model holds.
PlaybackView playbackViewOf(const PlaybackModel& model);

// The status line for what the device last said: "state：title" (the device's name where the
// title is unknown); empty before the device has been asked.
std::u16string playbackStatusLine(const PlaybackModel& model);

// The status line of a push, before and after it ran: pushing, pushed, failed (told in a
// box), or the device could not be reached.
enum class PushStage { Pushing, Pushed, Failed, Unreachable };
std::u16string pushStatusLine(PushStage stage, std::u16string_view deviceName);

// Keeps the playback page and the status line in step with the device pushed to last, and
// runs the page's commands. One worker thread does all the talking to the device, in order:
// the commands the user gave, then a status poll, once a second while the device answers and
// less and less often while it does not. Requests never pile up: one exchange at a time, and
// commands wait their turn in a short queue. Nothing here blocks the caller.
class PlaybackController {
  public:
    struct Options {
        int pollMs = 1000;
        int longestPollMs = 8000;  // the back-off's ceiling while the device does not answer
        PushTimeouts actionTimeouts{};
        PushTimeouts statusTimeouts = pollTimeouts();
    };

    explicit PlaybackController(ui::Ui& ui) : PlaybackController(ui, Options{}) {}
    PlaybackController(ui::Ui& ui, Options options);
    // Ends the worker: it finishes the exchange under way (bounded by its time-outs) first.
    ~PlaybackController();
    PlaybackController(const PlaybackController&) = delete;
    PlaybackController& operator=(const PlaybackController&) = delete;

    // From now on the page controls record, which has just been given the item titled title
    // (UTF-8). Commands still waiting for the device followed before are dropped.
    // relayLine: what the status line says while the device plays, when it plays a relay.
    void follow(const RecordRef& record, std::string title, std::u16string relayLine = {});
    // The relay of the item followed now has failed: line is what the status line says of it
    // from now on (until the next follow()).
    void relayFailed(std::u16string line);
    // The device the page controls; empty before the first push.
    RecordRef followed();

    // The page's controls. Each is queued for the worker; a device that cannot be controlled
    // (none followed, a Whisperplay receiver) ignores them.
    void togglePause();  // pause while playing, play otherwise
    void stop();
    void seek(int seconds);
    void setVolume(int volume);
    void setMute(bool mute);

    // How many polls the worker has finished (tests wait on this).
    int pollsDone();

    // Called on the worker with each answer of the device followed now, after the page shows
    // it (a queue moves on from there). Set before the first follow().
    void setStatusListener(std::function<void(const PlaybackStatus&)> listener);

  private:
    struct Command {
        enum class Kind { TogglePause, Stop, Seek, Volume, Mute } kind;
        int value = 0;
    };
    void queue(Command command);
    void run();
    // Runs one command; its failure goes to the status line. False when it failed.
    bool carryOut(RendererControl& control, const Command& command, const PlaybackModel& model);
    void show(const PlaybackModel& model, bool statusChanged);

    ui::Ui& ui_;
    Options options_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ending_ = false;
    int generation_ = 0;  // counts follow() calls
    RecordRef record_;
    std::string title_;
    std::u16string relayLine_;
    std::u16string relayFailedLine_;
    std::deque<Command> commands_;
    int polls_ = 0;
    std::function<void(const PlaybackStatus&)> listener_;
    std::thread worker_;
};

// The program's controller, made on first use and never destroyed: its worker may still be
// talking to a device when the program ends.
PlaybackController& programPlayback(ui::Ui& ui);

// The page's controls as the window reports them: a button pressed, a slider released, the
// mute box clicked.
void playPausePressed(PlaybackController& playback);
// Stop also ends the relay of the device, if it plays one.
void stopPressed(PlaybackController& playback, const RelayDispatch& relay = {});
void seekReleased(ui::Ui& ui, PlaybackController& playback);
void volumeReleased(ui::Ui& ui, PlaybackController& playback);
void muteClicked(ui::Ui& ui, PlaybackController& playback);
