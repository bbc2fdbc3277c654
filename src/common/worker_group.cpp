/*
 * Runs work on threads: a detached thread is let go at once, while a joinable one is kept under
 * the mutex until joinAll swaps the list out and joins it, repeating while running workers add
 * more.
 */
#include "common/worker_group.h"

#include <system_error>
#include <utility>

bool WorkerGroup::start(std::function<void()> work) {
    try {
        if (mode_ == Mode::Detached) {
            std::thread(std::move(work)).detach();
            return true;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.emplace_back(std::move(work));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void WorkerGroup::joinAll() {
    for (;;) {
        std::vector<std::thread> batch;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (threads_.empty()) return;
            batch.swap(threads_);
        }
        for (auto& t : batch) t.join();
    }
}
