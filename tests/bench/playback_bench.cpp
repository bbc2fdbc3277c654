// Figures of the playback page on loopback, run on demand (not a test):
//   1. from a click on the page (the command as the window runs it) to the request whole on
//      the renderer's socket, the controller idle between two polls;
//   2. from the renderer's answer to a push's Play to the first position the page shows.
// Prints the minimum, the median and the largest of each over a number of rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/playback.h"
#include "commands/push.h"
#include "common/worker_group.h"
#include "push/push.h"
#include "server/media_session.h"
#include "support/playing_renderer.h"
#include "ui/memory_ui.h"

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void print(const char* what, std::vector<double> ms, double target) {
    if (ms.empty()) {
        std::printf("%-46s no figures\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-46s min %8.2f  median %8.2f  max %8.2f ms  (target under %.0f ms, %zu rounds)\n",
                what, ms.front(), ms[ms.size() / 2], ms.back(), target, ms.size());
}

template <typename F>
bool waitFor(F done, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// The time of the first arrival of action after index from.
std::optional<Clock::time_point> arrivalOf(fake::PlayingRenderer& tv, const std::string& action,
                                           std::size_t from) {
    const auto all = tv.arrivals();
    for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].first == action) return all[i].second;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    std::vector<double> clickToRequest;
    {
        fake::PlayingRenderer tv;
        ui::MemoryUi ui;
        PlaybackController playback(ui);
        playback.follow(tv.device(), "bench.mp4");
        waitFor([&] { return playback.pollsDone() >= 1; }, 5000);
        for (int i = 0; i < rounds; ++i) {
            // Halfway between two polls, as a user's click mostly is.
            const int polls = playback.pollsDone();
            waitFor([&] { return playback.pollsDone() > polls; }, 3000);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            const std::size_t before = tv.arrivals().size();
            const auto click = Clock::now();
            playPausePressed(playback);
            std::optional<Clock::time_point> got;
            waitFor([&] { return (got = arrivalOf(tv, i % 2 ? "Play" : "Pause", before)).has_value(); },
                    5000);
            if (got) clickToRequest.push_back(msBetween(click, *got));
        }
    }

    std::vector<double> playToPosition;
    for (int i = 0; i < std::min(rounds, 10); ++i) {
        fake::PlayingRenderer tv;
        ui::MemoryUi ui;
        PlaybackController playback(ui);
        RecordRef record = tv.device();
        ui.addDeviceIfAbsent("127.0.0.1:1  Playing TV", record.get());
        ui.selectDevice(0);
        ui.setAddressText("http://127.0.0.1/bench.mp4");
        MediaSession session;
        {
            WorkerGroup workers;
            startPush(ui, session, "127.0.0.1", networkPushDispatch(), workers, &playback);
        }
        std::optional<Clock::time_point> play = arrivalOf(tv, "Play", 0);
        const bool shown =
            waitFor([&] { return !ui.playbackView().positionText.empty(); }, 5000);
        const auto seen = Clock::now();
        if (play && shown) playToPosition.push_back(msBetween(*play, seen));
    }

    std::printf("playback page on loopback\n");
    print("click to the request on the renderer", clickToRequest, 50);
    print("Play answered to the first position shown", playToPosition, 1500);
    return 0;
}
