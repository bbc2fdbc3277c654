#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/push.h"
#include "common/device_record.h"
#include "common/media_type.h"
#include "push/renderer_control.h"
#include "ui/playback_view.h"
#include "ui/ui.h"

class MediaSession;
class PlaybackController;
class WorkerGroup;

// Several local files played one after another on a renderer, without a click: the next is
// pushed when the renderer has played the current one to its end (or, for a picture, after
// kPictureSeconds), or handed over in advance where the renderer takes SetNextAVTransportURI.
// A Whisperplay receiver tells nothing of its playback: it is given the first file, and the
// user steps through the rest with 上一个 / 下一个.

// How long a picture of a queue stays on the screen.
inline constexpr int kPictureSeconds = 5;
// A renderer that stops this close to the item's end has played it.
inline constexpr long long kEndSlackSeconds = 5;
// A renderer that shows nothing of the item this long after the push will not play it.
inline constexpr long long kNeverPlayedMs = 15000;

// What the queue knows of the item playing, from the push and the renderer's answers.
struct QueueWatch {
    MediaKind kind = MediaKind::Video;
    long long pushedAtMs = 0;
    bool played = false;  // the renderer was seen playing (or paused in) it
    long long lastPosition = 0;
    long long duration = 0;
    std::string nextUrl;  // the next item's URL, where it was handed over in advance
};

enum class QueueMove {
    Stay,             // the item is still the renderer's
    Next,             // push the next item
    NextIsPlaying,    // the renderer went on to the item handed over in advance
};

// The decision after one answer of the renderer at nowMs (the clock of pushedAtMs).
QueueMove queueMoveAfter(QueueWatch& watch, const PlaybackStatus& status, long long nowMs);

// "2/7 NAME": the item's place in the queue and its name, as the status line shows it.
std::string queuePlaceTitle(std::size_t index, std::size_t count, std::string_view name);

// Where a queue is, read in one step.
struct QueuePlace {
    bool active = false;
    std::size_t index = 0;
    std::size_t size = 0;
    std::string name;  // the current item's file name, UTF-8
};

// The playback page for a queue at place: "2/7 NAME" and 上一个 / 下一个 while it plays,
// nothing and 上一频道 / 下一频道 once it has ended.
QueueView queueViewOf(const QueuePlace& place);

// The queue of the window: one at a time, on the device pushed to last.
class MediaQueue {
  public:
    struct Options {
        std::string fallbackAddress;
        PushDispatch dispatch;
        // Pushes the next item ahead with SetNextAVTransportURI; null: never. Returns true
        // when the renderer took it.
        std::function<bool(const DeviceRecord&, const PushItem&)> handOver;
        std::function<long long()> nowMs;  // a steady clock in milliseconds
        // Told of each item as the renderer is given it (skipped false) or as it is passed
        // over because it does not open (skipped true). May be null.
        std::function<void(std::size_t index, const std::string& path, bool skipped)> told;
        // Told whenever the queue starts, moves to another item or ends; never with a lock
        // of the queue held, so it may ask the queue where it is. May be null.
        std::function<void()> changed;
    };

    MediaQueue(ui::Ui& ui, MediaSession& session, PlaybackController* playback, Options options);
    MediaQueue(const MediaQueue&) = delete;
    MediaQueue& operator=(const MediaQueue&) = delete;

    // Plays the selection's files on record from the first one. Runs in the caller's thread
    // (a worker): the push takes as long as the renderer does.
    void start(const RecordRef& record, const ui::LocalSelection& selection);
    // The renderer's latest answer (the playback controller's poll).
    void onStatus(const PlaybackStatus& status);
    // 上一个 / 下一个: the item before or after the current one. False when there is none.
    bool previous();
    bool next();
    // A stop by the user ends the queue.
    void stopByUser();

    bool active();
    std::size_t index();  // of the current item
    std::size_t size();
    QueuePlace place();

  private:
    // Pushes the item at index, or the first one after it (before it, for a step back)
    // that opens; pushHeldFrom with pushMutex_ already held.
    void pushFrom(std::size_t index, int step);
    void pushHeldFrom(std::size_t index, int step);
    // Hands the item after index to the renderer ahead of time, where it takes that.
    void handOverNext(const RecordRef& record, std::size_t index,
                      const ui::LocalSelection& selection);
    void finish();
    void tellChanged();

    ui::Ui& ui_;
    MediaSession& session_;
    PlaybackController* playback_;
    Options options_;
    std::mutex pushMutex_;  // one push at a time
    std::mutex mutex_;
    bool active_ = false;
    RecordRef record_;
    ui::LocalSelection selection_;
    std::size_t index_ = 0;
    QueueWatch watch_;
    bool handOverRefused_ = false;  // the renderer refused SetNextAVTransportURI once
};

// SetNextAVTransportURI with the item described as a push describes it (standard form).
bool handOverWithSetNext(const DeviceRecord& record, const PushItem& item);

// The window's queue, made on first use and never destroyed, like the playback controller.
MediaQueue& programQueue(ui::Ui& ui);

// The buttons 上一个 / 下一个 while a queue plays: the step runs on a worker, never on the
// window thread. False when no queue plays (the buttons then do what they do otherwise).
bool queuePrevious(ui::Ui& ui);
bool queueNext(ui::Ui& ui);
bool queueStep(MediaQueue& queue, bool forward, WorkerGroup& group);

// Shows the queue's place on the playback page.
void showQueuePlace(ui::Ui& ui, MediaQueue& queue);
