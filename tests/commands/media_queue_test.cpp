// CTest label: threads
// The queue of local files: when it moves on, and what it pushes, with fakes for the network.
#include "commands/media_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/local_media.h"
#include "common/texts.h"
#include "common/texts_media.h"
#include "common/worker_group.h"
#include "server/media_http.h"
#include "server/media_session.h"
#include "support/client_tools.h"
#include "ui/memory_ui.h"

namespace {

PlaybackStatus status(const std::string& state, std::optional<long long> position = {},
                      std::optional<long long> duration = {}, const std::string& uri = "") {
    PlaybackStatus s;
    s.transport.state = state;
    s.transport.status = "OK";
    s.position.positionSeconds = position;
    s.position.durationSeconds = duration;
    s.position.trackUri = uri;
    return s;
}

// Each case feeds its answers in order to queueMoveAfter, with times offset from the push, and
// checks only the move returned after the last answer. Earlier answers count only through what is
// kept in the watch between calls. For example, "stopped at its end" (57 of 60 s, then STOPPED)
// gives Next, while "stopped in the middle" (20 of 60 s) gives Stay.
TEST(MediaQueueMoves, TheQueueMovesOnWhenTheItemHasPlayedToItsEnd) {
    // A STOPPED transport whose status is ERROR_OCCURRED stands for a renderer that could not play
    // the item, and the table expects Next for it as soon as 500 ms after the push.
    PlaybackStatus error = status("STOPPED");
    error.transport.status = "ERROR_OCCURRED";
    // silent has no transport state, only a failure, like a renderer that did not answer.
    // Mid-video it keeps the queue where it is, but for a picture the time alone decides.
    PlaybackStatus silent;
    silent.failure = ControlFailure{};
    const struct {
        const char* what;
        MediaKind kind;
        std::vector<std::pair<long long, PlaybackStatus>> answers;  // at ms after the push
        // The URL handed over ahead of time. When a later answer reports this URI as playing, the
        // expected move is NextIsPlaying rather than Next.
        std::string nextUrl;
        QueueMove want;  // after the last answer
    } cases[] = {
        {"still playing", MediaKind::Video, {{1000, status("PLAYING", 10, 60)}}, "", QueueMove::Stay},
        {"stopped at its end", MediaKind::Video,
         {{1000, status("PLAYING", 57, 60)}, {2000, status("STOPPED", 0, 0)}}, "", QueueMove::Next},
        {"no media after its end", MediaKind::Audio,
         {{1000, status("PLAYING", 58, 61)}, {2000, status("NO_MEDIA_PRESENT")}}, "", QueueMove::Next},
        {"stopped in the middle", MediaKind::Video,
         {{1000, status("PLAYING", 20, 60)}, {2000, status("STOPPED", 0, 60)}}, "", QueueMove::Stay},
        {"paused, then stopped at the end", MediaKind::Video,
         {{1000, status("PAUSED_PLAYBACK", 59, 60)}, {2000, status("STOPPED")}}, "", QueueMove::Next},
        {"played without a known duration", MediaKind::Video,
         {{1000, status("PLAYING", 5)}, {2000, status("STOPPED")}}, "", QueueMove::Next},
        {"stopped before it played", MediaKind::Video, {{1000, status("STOPPED")}}, "", QueueMove::Stay},
        {"never played at all", MediaKind::Video,
         {{1000, status("STOPPED")}, {kNeverPlayedMs, status("STOPPED")}}, "", QueueMove::Next},
        {"could not play it", MediaKind::Video, {{500, error}}, "", QueueMove::Next},
        {"silent renderer", MediaKind::Video,
         {{1000, status("PLAYING", 59, 60)}, {2000, silent}}, "", QueueMove::Stay},
        {"went on to the item handed over", MediaKind::Video,
         {{1000, status("PLAYING", 59, 60, "http://h/a")},
          {2000, status("PLAYING", 0, 30, "http://h/b")}},
         "http://h/b", QueueMove::NextIsPlaying},
        {"a picture before its time", MediaKind::Image, {{4999, status("PLAYING")}}, "", QueueMove::Stay},
        {"a picture after its time", MediaKind::Image, {{5000, status("PLAYING")}}, "", QueueMove::Next},
        {"a picture, whatever the renderer says", MediaKind::Image, {{6000, silent}}, "", QueueMove::Next},
    };
    // Each case starts from a fresh watch, so no case sees another's answers.
    for (const auto& c : cases) {
        QueueWatch watch;
        watch.kind = c.kind;
        // The push time is an arbitrary 100000 ms and answers arrive at 100000 + at, so only the
        // gap counts. For example, a picture answered 4999 ms after its push stays, and one
        // answered at 5000 ms moves on.
        watch.pushedAtMs = 100000;
        watch.nextUrl = c.nextUrl;
        // Stay is only the starting value: every case has at least one answer, so the checked move
        // always comes from queueMoveAfter.
        QueueMove move = QueueMove::Stay;
        for (const auto& [at, answer] : c.answers) move = queueMoveAfter(watch, answer, 100000 + at);
        EXPECT_EQ(move, c.want) << c.what;
    }
    // queuePlaceTitle takes a zero-based index and the count, so index 1 of 7 shows as "2/7".
    EXPECT_EQ(queuePlaceTitle(1, 7, "b.mp4"), "2/7 b.mp4");
}

// A renderer that takes every push, and a clock the test moves.
struct QueueFixture {
    ui::MemoryUi ui;
    MediaSession session;
    clients::ScratchDir dir;
    // Every URL the fake renderer dispatch received, in order. Tests compare its size to tell
    // whether the queue pushed again.
    std::vector<std::string> pushedUrls;
    // URLs offered ahead as the next item. Each offer is answered with takesHandOver.
    std::vector<std::string> handedOver;
    // URLs sent through the whisperplay dispatch, which the tests below see used when the record's
    // kind is a receiver.
    std::vector<std::string> receiverUrls;
    bool takesHandOver = false;
    // The clock the queue reads through nowMs. It moves only when a test sets it.
    long long now = 0;
    // The target device. The tests change its kind and port to switch between a renderer and a
    // receiver.
    RecordRef record = RecordRef::adopt(DeviceRecord::create());
    // Built last in the constructor, because the callbacks capture this and changed dereferences
    // queue.
    std::unique_ptr<MediaQueue> queue;

    // Every network step of the queue is routed to the lambdas below. The dispatches report
    // success with 0, and handOver answers with takesHandOver.
    QueueFixture() {
        record->setKind(DEVICE_KIND_AVTRANSPORT);
        record->setIpAddress("127.0.0.1");
        MediaQueue::Options o;
        o.fallbackAddress = "127.0.0.1";
        o.dispatch.renderer = [this](ui::Ui&, const DeviceRecord&, const PushItem& item) {
            pushedUrls.push_back(item.url);
            return 0;
        };
        o.dispatch.whisperplay = [this](ui::Ui&, const DeviceRecord&, std::string_view url) {
            receiverUrls.emplace_back(url);
            return 0;
        };
        o.handOver = [this](const DeviceRecord&, const PushItem& item) {
            handedOver.push_back(item.url);
            return takesHandOver;
        };
        o.nowMs = [this] { return now; };
        // As the window does: asks the queue where it is and shows it.
        o.changed = [this] { showQueuePlace(ui, *queue); };
        // The queue gets this fixture's ui and session, and the tests read both back after each
        // step.
        queue = std::make_unique<MediaQueue>(ui, session, nullptr, std::move(o));
    }
    // Writes a small file under the scratch directory and returns its path. A path made with
    // dir.local alone, like gone.mp4, has no file behind it, so the queue has to pass it over.
    std::string file(const std::string& name) {
        EXPECT_TRUE(clients::writeFileUtf8(dir.local(name), "bytes of " + name));
        return dir.local(name);
    }
    // The name at the end of the last URL pushed.
    std::string lastPushed() {
        return pushedUrls.empty() ? "" : pushedUrls.back().substr(pushedUrls.back().rfind('/') + 1);
    }
    // Reports a play near the end (29 of 30 s) followed by a stop, which queueMoveAfter treats as
    // played to the end.
    void playedToTheEnd() {
        queue->onStatus(status("PLAYING", 29, 30));
        queue->onStatus(status("STOPPED"));
    }
};

TEST(MediaQueueRun, ItemsPlayInOrderSkippingWhatDoesNotOpenAndStopEndsIt) {
    QueueFixture f;
    ASSERT_TRUE(f.dir.valid());
    const std::vector<std::string> paths = {f.file("1.mp4"), f.dir.local("gone.mp4"),
                                            f.file("3.mkv"), f.file("4.mp3")};
    // Starting pushes the first file at once. A PLAYING answer in the middle of the item then
    // pushes nothing more.
    f.queue->start(f.record, ui::LocalSelection{paths});
    EXPECT_TRUE(f.queue->active());
    EXPECT_EQ(f.lastPushed(), "1.mp4");
    // The first file's token is kept so the check after moving on can tell that it changed.
    const std::string firstToken = f.session.file().token;
    f.queue->onStatus(status("PLAYING", 3, 30));
    EXPECT_EQ(f.pushedUrls.size(), 1u);

    // Once the first item ends, gone.mp4 at index 1 is skipped, so the queue lands on index 2 and
    // pushes 3.mkv.
    f.playedToTheEnd();
    // gone.mp4 does not open: said on the status line, and the next one plays.
    EXPECT_EQ(f.lastPushed(), "3.mkv");
    EXPECT_EQ(f.queue->index(), 2u);
    EXPECT_NE(f.session.file().token, firstToken) << "each file has its own token";
    bool toldSkip = false;
    // The whole history is searched rather than the last line, because the line for the next item
    // replaces the skip message.
    for (const std::u16string& line : f.ui.statusHistory())
        toldSkip = toldSkip || line.find(u"gone.mp4") != std::u16string::npos;
    EXPECT_TRUE(toldSkip);
    EXPECT_NE(f.ui.statusText().find(u"3/4 3.mkv"), std::u16string::npos);

    // Back over the missing file to the first, then on again.
    EXPECT_TRUE(f.queue->previous());
    EXPECT_EQ(f.lastPushed(), "1.mp4");
    EXPECT_FALSE(f.queue->previous()) << "nothing before the first";
    EXPECT_TRUE(f.queue->next());
    EXPECT_EQ(f.lastPushed(), "3.mkv");
    EXPECT_TRUE(f.queue->next());
    EXPECT_EQ(f.lastPushed(), "4.mp3");
    EXPECT_FALSE(f.queue->next()) << "nothing after the last";

    // The last one played: the queue is over.
    f.playedToTheEnd();
    EXPECT_FALSE(f.queue->active());
    // Five pushes in all: 1.mp4, 3.mkv, 1.mp4, 3.mkv and 4.mp3. The end of the last item pushes
    // nothing.
    EXPECT_EQ(f.pushedUrls.size(), 5u);

    // A stop by the user ends it: the renderer's end then pushes nothing.
    f.queue->start(f.record, ui::LocalSelection{paths});
    f.queue->stopByUser();
    f.playedToTheEnd();
    EXPECT_EQ(f.pushedUrls.size(), 6u);
    EXPECT_FALSE(f.queue->next());
}

// A receiver says nothing of what it plays: it gets the first file, nothing is handed over
// ahead, and the queue waits for the user's 下一个 / 上一个 until a stop.
TEST(MediaQueueRun, AReceiverGetsOneFileAtATimeAsTheUserSteps) {
    QueueFixture f;
    ASSERT_TRUE(f.dir.valid());
    // takesHandOver is true, so an empty handedOver shows that the queue never asked a receiver,
    // rather than that it was refused.
    f.takesHandOver = true;
    f.record->setKind(DEVICE_KIND_WHISPERPLAY);
    f.record->setPort(4070);
    const std::vector<std::string> paths = {f.file("a.mp4"), f.file("b.mp4"), f.file("c.jpg")};
    f.queue->start(f.record, ui::LocalSelection{paths});
    ASSERT_EQ(f.receiverUrls.size(), 1u);
    EXPECT_EQ(f.receiverUrls[0].substr(f.receiverUrls[0].rfind('/') + 1), "a.mp4");
    EXPECT_TRUE(f.pushedUrls.empty()) << "nothing goes the renderer's way";
    EXPECT_TRUE(f.handedOver.empty()) << "a receiver takes no next item";
    EXPECT_TRUE(f.queue->active());
    EXPECT_EQ(f.queue->place().index, 0u);

    // Time passes and no answer comes: the queue stays on the first file.
    f.now += 10 * kNeverPlayedMs;
    EXPECT_EQ(f.receiverUrls.size(), 1u);
    // Each next() sends one more file to the receiver: b.mp4, then c.jpg.
    EXPECT_TRUE(f.queue->next());
    EXPECT_TRUE(f.queue->next());
    ASSERT_EQ(f.receiverUrls.size(), 3u);
    EXPECT_EQ(f.receiverUrls[2].substr(f.receiverUrls[2].rfind('/') + 1), "c.jpg");
    EXPECT_FALSE(f.queue->next());
    // previous() from c.jpg sends b.mp4 again, as a fourth URL.
    EXPECT_TRUE(f.queue->previous());
    EXPECT_EQ(f.receiverUrls.back().substr(f.receiverUrls.back().rfind('/') + 1), "b.mp4");
    EXPECT_TRUE(f.handedOver.empty());
    f.queue->stopByUser();
    EXPECT_FALSE(f.queue->active());
}

// While a queue plays the playback page shows its place and the step buttons read 上一个 /
// 下一个; once it ends, however it ends, they change channels again.
TEST(MediaQueueRun, ThePlaybackPageShowsWhereTheQueueIsUntilItEnds) {
    QueueFixture f;
    ASSERT_TRUE(f.dir.valid());
    const std::vector<std::string> paths = {f.file("a.mp4"), f.file("b.mp4"), f.file("c.mp4")};
    // The view expected while a queue plays: the place text and the item step labels.
    const auto inQueue = [](const char16_t* place) {
        return QueueView{place, texts::kPreviousItem, texts::kNextItem};
    };
    // The view expected with no queue playing: no place text and the channel step labels.
    const QueueView channels{u"", texts::kPreviousChannel, texts::kNextChannel};
    const auto is = [&f](const QueueView& want) { return f.ui.queueView() == want; };

    f.queue->start(f.record, ui::LocalSelection{paths});
    EXPECT_TRUE(is(inQueue(u"1/3 a.mp4")));
    EXPECT_TRUE(f.queue->next());
    EXPECT_TRUE(is(inQueue(u"2/3 b.mp4")));
    // The end of b.mp4 moves the queue on to c.mp4, whose place is shown through the changed
    // callback.
    f.playedToTheEnd();
    EXPECT_TRUE(is(inQueue(u"3/3 c.mp4")));
    f.playedToTheEnd();  // the last one: the queue's end
    EXPECT_TRUE(is(channels));

    f.queue->start(f.record, ui::LocalSelection{paths});
    EXPECT_TRUE(is(inQueue(u"1/3 a.mp4")));
    f.queue->stopByUser();  // Stop, or any other push
    EXPECT_TRUE(is(channels));

    // A renderer that refuses the item ends the queue as well.
    f.queue->start(f.record, ui::LocalSelection{{f.dir.local("gone.mp4"), paths[1]}});
    EXPECT_TRUE(is(inQueue(u"2/2 b.mp4"))) << "the file that does not open is passed over";
    // A second fixture whose queue is replaced by one whose renderer refuses every push by
    // returning 1.
    QueueFixture refusing;
    // The fixture's own queue is dropped first. The new changed callback reads refusing.queue,
    // which holds the new queue by the time start runs.
    refusing.queue = nullptr;
    {
        MediaQueue::Options o;
        o.fallbackAddress = "127.0.0.1";
        o.dispatch.renderer = [](ui::Ui&, const DeviceRecord&, const PushItem&) { return 1; };
        o.changed = [&refusing] { showQueuePlace(refusing.ui, *refusing.queue); };
        refusing.queue = std::make_unique<MediaQueue>(refusing.ui, refusing.session, nullptr, std::move(o));
    }
    // With the first push refused, the queue is not active and the page goes back to the channel
    // buttons.
    refusing.queue->start(refusing.record, ui::LocalSelection{paths});
    EXPECT_FALSE(refusing.queue->active());
    EXPECT_TRUE(refusing.ui.queueView() == channels);
}

TEST(MediaQueueRun, TheNextItemIsHandedOverAheadWhereTheRendererTakesIt) {
    QueueFixture f;
    ASSERT_TRUE(f.dir.valid());
    f.takesHandOver = true;
    const std::vector<std::string> paths = {f.file("a.mp4"), f.file("b.mp4"), f.file("c.mp4")};
    // With takesHandOver set, starting pushes a.mp4 and at once hands over b.mp4.
    f.queue->start(f.record, ui::LocalSelection{paths});
    ASSERT_EQ(f.handedOver.size(), 1u);
    EXPECT_EQ(f.handedOver[0].substr(f.handedOver[0].rfind('/')), "/b.mp4");
    // Both are served now: the current one and the one handed over.
    const std::string current = f.pushedUrls[0].substr(f.pushedUrls[0].find("/", 8));
    const std::string next = f.handedOver[0].substr(f.handedOver[0].find("/", 8));
    ASSERT_TRUE(f.session.servedFor(current));
    ASSERT_TRUE(f.session.servedFor(next));
    EXPECT_EQ(f.session.servedFor(next)->file.name, "b.mp4");

    // The renderer moves on by itself: nothing is pushed, the window follows.
    f.queue->onStatus(status("PLAYING", 29, 30, f.pushedUrls[0]));
    f.queue->onStatus(status("PLAYING", 0, 30, f.handedOver[0]));
    EXPECT_EQ(f.pushedUrls.size(), 1u);
    EXPECT_EQ(f.queue->index(), 1u);
    EXPECT_EQ(f.session.file().name, "b.mp4");
    EXPECT_FALSE(f.session.servedFor(current)) << "the file before is no longer served";

    // A renderer that refuses the hand-over: each item then waits for its end.
    QueueFixture g;
    ASSERT_TRUE(g.dir.valid());
    const std::vector<std::string> three = {g.file("a.mp4"), g.file("b.mp4"), g.file("c.mp4")};
    g.queue->start(g.record, ui::LocalSelection{three});
    g.playedToTheEnd();
    EXPECT_EQ(g.lastPushed(), "b.mp4");
    EXPECT_EQ(g.handedOver.size(), 1u) << "asked once, not again after the refusal";
}

TEST(MediaQueueRun, AChosenSubtitleIsTheFirstVideosTheOthersTakeTheirOwn) {
    QueueFixture f;
    ASSERT_TRUE(f.dir.valid());
    const std::string chosen = "1\n00:00:01,000 --> 00:00:02,000\nchosen\n";
    const std::string beside = "1\n00:00:01,000 --> 00:00:02,000\nbeside b\n";
    ASSERT_TRUE(clients::writeFileUtf8(f.dir.local("mine.srt"), chosen));
    ASSERT_TRUE(clients::writeFileUtf8(f.dir.local("b.srt"), beside));
    ui::LocalSelection selection{{f.file("a.mp4"), f.file("b.mp4")}};
    // The chosen subtitle goes with the first video only. b.mp4 then takes b.srt from beside it.
    selection.subtitle = ui::LocalSelection::Subtitle::Chosen;
    selection.subtitlePath = f.dir.local("mine.srt");
    f.queue->start(f.record, selection);
    EXPECT_EQ(f.session.subtitle().srt, chosen);
    f.playedToTheEnd();
    EXPECT_EQ(f.lastPushed(), "b.mp4");
    EXPECT_EQ(f.session.subtitle().srt, beside);
}

TEST(MediaQueueRun, PicturesMoveOnAfterTheirTime) {
    QueueFixture f;
    ASSERT_TRUE(f.dir.valid());
    const std::vector<std::string> paths = {f.file("a.jpg"), f.file("b.png"), f.file("c.gif")};
    f.queue->start(f.record, ui::LocalSelection{paths});
    // Pictures move on 5000 ms after their push, whatever the status says. At 4000 a.jpg stays, at
    // 5000 b.png is pushed, and at 10000 (5000 after b.png's push) c.gif follows even though the
    // renderer says STOPPED.
    f.now = 4000;
    f.queue->onStatus(status("PLAYING"));
    EXPECT_EQ(f.lastPushed(), "a.jpg");
    f.now = 5000;
    f.queue->onStatus(status("PLAYING"));
    EXPECT_EQ(f.lastPushed(), "b.png");
    f.now = 10000;
    f.queue->onStatus(status("STOPPED"));
    EXPECT_EQ(f.lastPushed(), "c.gif");
    EXPECT_TRUE(f.handedOver.empty()) << "pictures are not handed over ahead";
}

TEST(MediaQueueRun, QueueStepsRunOnAWorkerAndOnlyWhileAQueuePlays) {
    QueueFixture f;
    ASSERT_TRUE(f.dir.valid());
    WorkerGroup group;
    // With no active queue, queueStep returns false and does nothing, leaving the step buttons to
    // change channels.
    EXPECT_FALSE(queueStep(*f.queue, true, group)) << "no queue: the buttons zap instead";
    f.queue->start(f.record, ui::LocalSelection{{f.file("a.mp4"), f.file("b.mp4")}});
    // The step runs on the group, so the pushed URL is checked only after joinAll. true steps
    // forward and false steps back.
    EXPECT_TRUE(queueStep(*f.queue, true, group));
    group.joinAll();
    EXPECT_EQ(f.lastPushed(), "b.mp4");
    EXPECT_TRUE(queueStep(*f.queue, false, group));
    group.joinAll();
    EXPECT_EQ(f.lastPushed(), "a.mp4");
}

}  // namespace
