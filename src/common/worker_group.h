#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Where the workers' threads go. The program detaches them (it lives until its window
// closes, and the workers end on their own within seconds); tests keep them joinable so that
// nothing a worker uses is destroyed while it runs.
class WorkerGroup {
  public:
    enum class Mode { Joinable, Detached };
    explicit WorkerGroup(Mode mode = Mode::Joinable) : mode_(mode) {}
    ~WorkerGroup() { joinAll(); }
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;

    // False when no thread could be started for it (the work is dropped).
    bool start(std::function<void()> work);
    // Waits for every thread started so far, and for those they start meanwhile.
    void joinAll();

  private:
    Mode mode_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};
