#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

// The segments of one relay between the thread that fetches them and the TV connections that
// read them. Bounded: a live channel keeps its newest segments and a reader that fell behind
// them goes on at the newest; video on demand waits for its furthest reader instead.
namespace relay {

struct BufferLimits {
    std::size_t segments = 3;
    std::size_t bytes = 32 * 1024 * 1024;
};

class RelayBuffer {
  public:
    RelayBuffer(BufferLimits limits, bool live) : limits_(limits), live_(live) {}

    // The fMP4 initialization section every reader gets before its first fragment.
    void setInit(std::string init);
    std::string init() const;

    // A segment's bytes. Older segments beyond the limits are let go (the newest stays even
    // when it alone passes the byte limit).
    void push(std::string segment);
    // No segment follows: readers end after the last one.
    void finish();
    bool finished() const;
    // Wakes every wait (the relay ends).
    void wakeAll();

    struct Reader {
        std::uint64_t next = 0;
        std::uint64_t jumps = 0;  // times it was moved to the newest segment
    };
    // A new reader starts at the oldest segment held: a TV fills its own buffer at once.
    Reader newReader() const;

    enum class Take { Segment, Nothing, End };
    // The reader's next segment, waiting at most waitMs for one.
    Take take(Reader& reader, std::shared_ptr<const std::string>* segment, int waitMs);

    // Video on demand: waits at most waitMs until fewer than the segment limit lie ahead of
    // the furthest reader. Live: always room. True when there is room.
    bool waitForRoom(int waitMs);

    std::uint64_t pushed() const;

  private:
    BufferLimits limits_;
    bool live_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string init_;
    std::deque<std::shared_ptr<const std::string>> segments_;
    std::uint64_t first_ = 0;    // index of segments_.front()
    std::size_t bytes_ = 0;
    std::uint64_t furthest_ = 0;  // the next index of the reader that is furthest on
    bool finished_ = false;
    std::uint64_t wakes_ = 0;
};

}  // namespace relay
