#pragma once

#include <chrono>

// The moment a bounded wait must end, on the steady clock: a change of the wall clock moves
// no deadline. Waits are given in whole milliseconds, so that is what it counts in.
class Deadline {
  public:
    using Clock = std::chrono::steady_clock;

    // A deadline `ms` from now; zero or less has already passed.
    static Deadline in(int ms) { return Deadline(Clock::now() + std::chrono::milliseconds(ms)); }
    static Deadline in(std::chrono::milliseconds ms) { return Deadline(Clock::now() + ms); }

    // Whole milliseconds left, never below 0: what a receive or poll may still wait.
    int msLeft() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }
    bool expired() const { return Clock::now() >= at_; }

  private:
    explicit Deadline(Clock::time_point at) : at_(at) {}
    Clock::time_point at_;
};
