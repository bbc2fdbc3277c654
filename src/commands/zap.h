#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/push.h"
#include "common/worker_group.h"
#include "ui/ui.h"

class PlaybackController;

// The row a zap lands on: step rows on from the selected one (-1 the previous, 1 the next),
// wrapping at the ends; with no row selected, the first row going forward and the last going
// back. -1 for an empty list.
int zapTarget(int selectedRow, int rowCount, int step);

// Changing channels the way a remote does: the previous or next row of the channel list goes
// to the device pushed to last, relayed or not by the window's choice like any push. The
// selected row moves with it at once; the pushes run in the background one after the other,
// and presses that come while one is under way are folded into one push of the row the user
// ended on.
class Zapper {
  public:
    Zapper(ui::Ui& ui, PushDispatch dispatch, std::string fallbackAddress,
           PlaybackController& playback, WorkerGroup::Mode mode = WorkerGroup::Mode::Joinable);
    // Waits for the push under way (bounded by its time-outs).
    ~Zapper();
    Zapper(const Zapper&) = delete;
    Zapper& operator=(const Zapper&) = delete;

    // From the window thread: never waits on the network.
    void zap(int step);

  private:
    void run();

    ui::Ui& ui_;
    PushDispatch dispatch_;
    std::string fallbackAddress_;
    PlaybackController& playback_;
    std::mutex mutex_;
    std::optional<PreparedPush> pending_;
    bool running_ = false;
    WorkerGroup workers_;  // last: joined before the rest goes
};

// The program's zapper over its playback page, made on first use and never destroyed.
Zapper& programZapper(ui::Ui& ui);
