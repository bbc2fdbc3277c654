/*
 * Plays a local selection as a queue on one device. start pushes the first item, each playback
 * status goes through queueMoveAfter to decide whether to move on, and previous and next step by
 * hand. mutex_ guards the queue state (active_, index_, selection_, watch_, handOverRefused_) for
 * short spans. pushMutex_ is held across a whole push, so status answers that arrive meanwhile are
 * dropped. After a successful push, handOverNext may give the following item to an AVTransport
 * renderer in advance; a status showing that URL then only moves the window. programQueue builds
 * the one program-wide queue and routes the playback controller's statuses into it.
 */
#include "commands/media_queue.h"

#include <chrono>

#include "commands/playback.h"
#include "common/strings.h"
#include "common/texts.h"
#include "common/texts_media.h"
#include "common/worker_group.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "push/avtransport_soap.h"
#include "push/control_exchange.h"
#include "server/local_address.h"
#include "server/media_http.h"
#include "server/media_session.h"
#include "ui/device_line.h"

namespace {

bool isState(const PlaybackStatus& s, std::string_view state) {
    // The transport state is compared trimmed and ignoring case.
    return equalsIgnoringCase(trimWhitespace(s.transport.state), state);
}

// The default clock for Options::nowMs: steady, so wall-clock changes do not move pictures on
// early or late.
long long steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::u16string gbk(std::string_view text) {
    return codepage::toUtf16(text, codepage::CodePage::Gbk);
}

std::u16string utf8(std::string_view text) {
    return codepage::toUtf16(text, codepage::CodePage::Utf8);
}

std::string nameOf(const std::string& path) {
    return path.substr(server::utf8FileNameOffset(path));
}

// The subtitle choice for the item at index: a chosen file belongs to the first video (the
// one shown when it was chosen); the others take the one beside them. None is for all.
ui::LocalSelection selectionForItem(ui::LocalSelection selection, std::size_t index) {
    if (index != 0 && selection.subtitle == ui::LocalSelection::Subtitle::Chosen) {
        selection.subtitle = ui::LocalSelection::Subtitle::Beside;
        selection.subtitlePath.clear();
    }
    return selection;
}

}  // namespace

QueueMove queueMoveAfter(QueueWatch& watch, const PlaybackStatus& status, long long nowMs) {
    // Both values come from options_.nowMs, so a test clock drives pictures and the never-played
    // timeout alike.
    const long long sincePush = nowMs - watch.pushedAtMs;
    // A picture has no end of its own: it stays its time, whatever the renderer says.
    if (watch.kind == MediaKind::Image)
        return sincePush >= kPictureSeconds * 1000LL ? QueueMove::Next : QueueMove::Stay;
    // No answer from the renderer keeps waiting, however long.
    if (!status.answered()) return QueueMove::Stay;
    // The renderer has moved on to the handed-over URL by itself, so the queue must follow without
    // pushing again.
    if (!watch.nextUrl.empty() && trimWhitespace(status.position.trackUri) == watch.nextUrl)
        return QueueMove::NextIsPlaying;
    // Progress is recorded only while playing or paused; a duration of zero or less is not stored.
    if (isState(status, "PLAYING") || isState(status, "PAUSED_PLAYBACK")) {
        watch.played = true;
        if (status.position.positionSeconds) watch.lastPosition = *status.position.positionSeconds;
        if (status.position.durationSeconds && *status.position.durationSeconds > 0)
            watch.duration = *status.position.durationSeconds;
        return QueueMove::Stay;
    }
    // Any other state, such as a transition, waits.
    if (!isState(status, "STOPPED") && !isState(status, "NO_MEDIA_PRESENT")) return QueueMove::Stay;
    // The renderer could not play it: on to the next.
    if (trimWhitespace(status.transport.status) == "ERROR_OCCURRED") return QueueMove::Next;
    // An item never seen playing is given up on only after kNeverPlayedMs.
    if (!watch.played) return sincePush >= kNeverPlayedMs ? QueueMove::Next : QueueMove::Stay;
    // Stopped where it was: within a few seconds of the end it has played the item; a stop in
    // the middle (its remote, another program) leaves the queue where it is.
    if (watch.duration <= 0 || watch.lastPosition >= watch.duration - kEndSlackSeconds)
        return QueueMove::Next;
    return QueueMove::Stay;
}

std::string queuePlaceTitle(std::size_t index, std::size_t count, std::string_view name) {
    // Index 0 of 3 named "a.mp4" gives "1/3 a.mp4".
    return std::to_string(index + 1) + "/" + std::to_string(count) + " " + std::string(name);
}

QueueView queueViewOf(const QueuePlace& place) {
    QueueView v;
    // The place and the item buttons are shown only while active with a valid index; otherwise the
    // buttons step through channels.
    if (place.active && place.index < place.size) {
        v.place = utf8(queuePlaceTitle(place.index, place.size, place.name));
        v.previousText = texts::kPreviousItem;
        v.nextText = texts::kNextItem;
    } else {
        v.previousText = texts::kPreviousChannel;
        v.nextText = texts::kNextChannel;
    }
    return v;
}

MediaQueue::MediaQueue(ui::Ui& ui, MediaSession& session, PlaybackController* playback,
                       Options options)
    : ui_(ui), session_(session), playback_(playback), options_(std::move(options)) {
    if (!options_.nowMs) options_.nowMs = steadyMs;
}

void MediaQueue::start(const RecordRef& record, const ui::LocalSelection& selection) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Active only with at least one path and a record. handOverRefused_ is reset, so each new
        // queue tries the hand-over again.
        active_ = !selection.paths.empty() && record;
        record_ = record;
        selection_ = selection;
        index_ = 0;
        handOverRefused_ = false;
    }
    tellChanged();
    // An inactive start still reaches finish through pushHeldFrom, which sets "queue ended" on the
    // status line.
    pushFrom(0, +1);
}

void MediaQueue::tellChanged() {
    if (options_.changed) options_.changed();
}

QueuePlace MediaQueue::place() {
    std::lock_guard<std::mutex> lock(mutex_);
    QueuePlace p;
    p.active = active_;
    p.index = index_;
    p.size = selection_.paths.size();
    if (index_ < selection_.paths.size()) p.name = nameOf(selection_.paths[index_]);
    return p;
}

bool MediaQueue::active() {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
}

std::size_t MediaQueue::index() {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_;
}

std::size_t MediaQueue::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return selection_.paths.size();
}

void MediaQueue::stopByUser() {
    bool was;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        was = active_;
        active_ = false;
    }
    // Listeners are told only when the queue was active.
    if (was) tellChanged();
}

void MediaQueue::finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        active_ = false;
    }
    tellChanged();
    ui_.setStatusText(gbk(texts::kQueueEnded));
}

bool MediaQueue::previous() {
    std::size_t at;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // At the first item there is nothing earlier. The backward step skips unreadable items
        // towards the start.
        if (!active_ || index_ == 0) return false;
        at = index_ - 1;
    }
    pushFrom(at, -1);
    return true;
}

bool MediaQueue::next() {
    std::size_t at;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // At the last item there is nothing later.
        if (!active_ || index_ + 1 >= selection_.paths.size()) return false;
        at = index_ + 1;
    }
    pushFrom(at, +1);
    return true;
}

void MediaQueue::onStatus(const PlaybackStatus& status) {
    // A push under way (a step the user asked for) replaces the item this answer is about.
    std::unique_lock<std::mutex> pushing(pushMutex_, std::try_to_lock);
    if (!pushing.owns_lock()) return;
    QueueMove move;
    std::size_t at;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!active_) return;
        move = queueMoveAfter(watch_, status, options_.nowMs());
        // Computed before the Stay check so that both moving cases use the same next index.
        at = index_ + 1;
        if (move == QueueMove::Stay) return;
        // Ending is decided under the same lock as the move, so active_ falls as soon as the last
        // item has played.
        if (at >= selection_.paths.size()) {
            // The last item has played.
            active_ = false;
        }
    }
    // size() locks mutex_ again. An index past the end here means the block above has just ended
    // the queue.
    if (at >= size()) {
        tellChanged();
        ui_.setStatusText(gbk(texts::kQueueEnded));
        return;
    }
    if (move == QueueMove::NextIsPlaying) {
        // Already the renderer's: only the window follows it.
        RecordRef record;
        std::string title;
        std::string path;
        ui::LocalSelection selection;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The index moves without a push; the watch starts afresh for the item the renderer is
            // already playing.
            index_ = at;
            selection = selection_;
            record = record_;
            path = selection_.paths[at];
            title = queuePlaceTitle(at, selection_.paths.size(), nameOf(path));
            watch_ = QueueWatch{};
            watch_.kind = server::mediaTypeForFile(path).kind;
            watch_.pushedAtMs = options_.nowMs();
        }
        tellChanged();
        session_.promoteNextFile();
        if (playback_) playback_->follow(record, title);
        if (options_.told) options_.told(at, path, false);
        // Hands over the item after this one, so playback can keep running without a push between
        // items.
        handOverNext(record, at, selection);
        return;
    }
    // The push lock is already held from the try_lock, so the unlocked variant is used.
    pushHeldFrom(at, +1);
}

void MediaQueue::pushFrom(std::size_t index, int step) {
    // Steps asked for by the user wait for each other here, and onStatus drops answers while the
    // lock is held.
    std::lock_guard<std::mutex> pushing(pushMutex_);
    pushHeldFrom(index, step);
}

// Goes from index in the direction of step, skipping items that cannot be opened or prepared,
// until one is pushed. Running off either end reaches finish, even when stepping back past an
// unreadable first item.
void MediaQueue::pushHeldFrom(std::size_t index, int step) {
    for (;;) {
        RecordRef record;
        ui::LocalSelection selection;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Re-read on each pass, so a stop by the user between skipped items ends the loop.
            if (!active_ || index >= selection_.paths.size()) break;
            record = record_;
            selection = selection_;
        }
        // Refers into the local copy, which stays valid while mutex_ is free.
        const std::string& path = selection.paths[index];
        const std::string name = nameOf(path);
        // A file removed, renamed or locked since it was queued: say so, take the next.
        if (!platform::File::openForReading(path).valid()) {
            ui_.setStatusText(gbk(texts::kSkipped) + utf8(name));
            if (options_.told) options_.told(index, path, true);
            // Going back from index 0 would wrap the unsigned index.
            if (step < 0 && index == 0) break;
            index = step < 0 ? index - 1 : index + 1;
            continue;
        }
        std::optional<PreparedPush> prepared =
            prepareLocalFile(record, path, selectionForItem(selection, index), session_,
                             options_.fallbackAddress, options_.dispatch);
        if (!prepared) {
            ui_.setStatusText(gbk(texts::kSkipped) + utf8(name));
            if (options_.told) options_.told(index, path, true);
            if (step < 0 && index == 0) break;
            index = step < 0 ? index - 1 : index + 1;
            continue;
        }
        attachPreparedSubtitle(*prepared, session_);
        const std::string title = queuePlaceTitle(index, selection.paths.size(), name);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The index and the watch are set before the send, so the first status answer after
            // the push is judged against this item.
            index_ = index;
            watch_ = QueueWatch{};
            watch_.kind = prepared->item.type.kind;
            watch_.pushedAtMs = options_.nowMs();
        }
        tellChanged();
        const std::u16string device = ui::shownDeviceName(record->snapshot());
        ui_.setStatusText(pushStatusLine(PushStage::Pushing, device) + u" " + utf8(title));
        const int result = sendPush(ui_, *prepared, options_.dispatch);
        // 0 means pushed, a negative result means the device was not reached, and a positive one
        // means it refused.
        const PushStage stage = result == 0  ? PushStage::Pushed
                                : result < 0 ? PushStage::Unreachable
                                             : PushStage::Failed;
        ui_.setStatusText(pushStatusLine(stage, device) + u" " + utf8(title) + prepared->note);
        if (result != 0) {
            // The device refused or went away: the queue ends here, as after a stop.
            {
                std::lock_guard<std::mutex> lock(mutex_);
                active_ = false;
            }
            tellChanged();
            return;
        }
        if (playback_) playback_->follow(record, title);
        if (options_.told) options_.told(index, path, false);
        handOverNext(record, index, selection);
        return;
    }
    // Reached only through break: the queue is inactive or has run past either end.
    finish();
}

void MediaQueue::handOverNext(const RecordRef& record, std::size_t index,
                              const ui::LocalSelection& selection) {
    // Every item but the last can be handed over; one device kind is checked below.
    if (!options_.handOver || index + 1 >= selection.paths.size()) return;
    if (record->kind() != DEVICE_KIND_AVTRANSPORT) return;  // a receiver takes one URL
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A picture's end is timed by the queue itself, so nothing is queued behind it on the
        // renderer.
        if (handOverRefused_ || watch_.kind == MediaKind::Image) return;
    }
    const std::string& path = selection.paths[index + 1];
    if (server::mediaTypeForFile(path).kind == MediaKind::Image) return;
    if (!platform::File::openForReading(path).valid()) return;  // skipped at its turn
    std::optional<PreparedPush> next =
        prepareLocalFile(record, path, selectionForItem(selection, index + 1), session_,
                         options_.fallbackAddress, options_.dispatch, true);
    if (!next) return;
    attachPreparedSubtitle(*next, session_);
    // Called without mutex_ held, since the control action goes over the network.
    const bool taken = options_.handOver(*record, next->item);
    std::lock_guard<std::mutex> lock(mutex_);
    if (taken) {
        // queueMoveAfter compares this URL with the renderer's track URI to spot the switch.
        watch_.nextUrl = next->item.url;
    } else {
        // A renderer without the action (401) or that cannot take it (602, 701...): from
        // now on this queue waits for each item's end instead.
        handOverRefused_ = true;
    }
}

MediaQueue& programQueue(ui::Ui& ui) {
    // Built once, and the ui of the first call is the one the queue and its notes keep using.
    static MediaQueue* const queue = [&ui] {
        MediaQueue::Options o;
        o.fallbackAddress = localAddress;
        o.dispatch = networkPushDispatch();
        o.handOver = handOverWithSetNext;
        // The queue tells its changes from workers that may hold its push lock, so the window
        // is only posted a note, and asks the queue itself when it reads it.
        o.changed = [&ui] { ui.later([&ui] { showQueuePlace(ui, programQueue(ui)); }); };
        auto* made = new MediaQueue(ui, mediaSession, &programPlayback(ui), std::move(o));
        // Every status the playback controller reports goes to onStatus.
        programPlayback(ui).setStatusListener([made](const PlaybackStatus& s) { made->onStatus(s); });
        return made;
    }();
    return *queue;
}

bool handOverWithSetNext(const DeviceRecord& record, const PushItem& item) {
    // SOAP action on instance 0 with the item's DIDL-Lite metadata; true only when the renderer
    // answers with success.
    const ControlResult r = runControlAction(
        record.snapshot(), RendererService::AVTransport, "SetNextAVTransportURI",
        {{"InstanceID", "0"},
         {"NextURI", item.url},
         {"NextURIMetaData", buildDidlLite(item.url, item.title, item.type, item.subtitleUrl)}});
    return r.ok();
}

void showQueuePlace(ui::Ui& ui, MediaQueue& queue) {
    ui.showQueue(queueViewOf(queue.place()));
}

bool queueStep(MediaQueue& queue, bool forward, WorkerGroup& group) {
    if (!queue.active()) return false;
    // The step runs on a worker so the window does not wait for the push. Its own result is
    // dropped, so true only means the queue was active.
    group.start([&queue, forward] { forward ? queue.next() : queue.previous(); });
    return true;
}

namespace {

WorkerGroup& stepWorkers() {
    // Never destroyed: a step may still be pushing when the program ends.
    static WorkerGroup* const workers = new WorkerGroup(WorkerGroup::Mode::Detached);
    return *workers;
}

}  // namespace

bool queuePrevious(ui::Ui& ui) {
    return queueStep(programQueue(ui), false, stepWorkers());
}

bool queueNext(ui::Ui& ui) {
    return queueStep(programQueue(ui), true, stepWorkers());
}
