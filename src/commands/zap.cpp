#include "commands/zap.h"

#include "commands/playback.h"
#include "common/texts.h"
#include "common/utf.h"
#include "platform/codepage.h"
#include "server/local_address.h"

namespace {

std::u16string gbk(std::string_view text) {
    return codepage::toUtf16(text, codepage::CodePage::Gbk);
}

}  // namespace

int zapTarget(int selectedRow, int rowCount, int step) {
    if (rowCount <= 0) return -1;
    if (selectedRow < 0 || selectedRow >= rowCount) return step < 0 ? rowCount - 1 : 0;
    const int moved = (selectedRow + step) % rowCount;
    return moved < 0 ? moved + rowCount : moved;
}

Zapper::Zapper(ui::Ui& ui, PushDispatch dispatch, std::string fallbackAddress,
               PlaybackController& playback, WorkerGroup::Mode mode)
    : ui_(ui),
      dispatch_(std::move(dispatch)),
      fallbackAddress_(std::move(fallbackAddress)),
      playback_(playback),
      workers_(mode) {}

Zapper::~Zapper() {
    workers_.joinAll();
}

void Zapper::zap(int step) {
    RecordRef device = playback_.followed();
    if (!device) {
        ui_.setStatusText(gbk(texts::kNoPlaybackDevice));
        return;
    }
    const int row = zapTarget(ui_.firstSelectedChannel(), ui_.channelCount(), step);
    if (row < 0) {
        ui_.setStatusText(gbk(texts::kListEmpty));
        return;
    }
    ui_.selectChannel(row);
    PreparedPush push;
    push.record = std::move(device);
    push.item = channelRowItem(receiverUrl(ui_.channelCell(row, 1)), ui_.channelCell(row, 0));
    push.serverHost = fallbackAddress_;
    push.relayMode = relayModeOfChoice(ui_.relayChoice());
    ui_.setStatusText(gbk(step < 0 ? texts::kPreviousChannel : texts::kNextChannel) +
                      gbk(texts::kStatusSeparator) + utf8ToUtf16(push.item.title));

    bool start = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = std::move(push);
        // A running worker takes this row when its push is done.
        start = !running_;
        running_ = true;
    }
    // Held back from here, not from the worker: Push is never seen enabled while a zap waits
    // for its thread (the worker gives it back once no row is left).
    ui_.enablePush(false);
    if (!start) return;
    if (!workers_.start([this] { run(); })) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_ = false;
            pending_.reset();
        }
        ui_.enablePush(true);
    }
}

void Zapper::run() {
    for (;;) {
        PreparedPush push;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!pending_) {
                running_ = false;
                break;
            }
            push = std::move(*pending_);
            pending_.reset();
        }
        // Again here: a worker that ended a moment ago may just have given Push back.
        ui_.enablePush(false);
        runPreparedPush(ui_, push, dispatch_, &playback_);
    }
    ui_.enablePush(true);
}

Zapper& programZapper(ui::Ui& ui) {
    static Zapper* const zapper = new Zapper(ui, programPushDispatch(), std::string(localAddress),
                                             programPlayback(ui), WorkerGroup::Mode::Detached);
    return *zapper;
}
