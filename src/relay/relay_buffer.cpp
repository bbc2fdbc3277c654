#include "relay/relay_buffer.h"

#include <algorithm>
#include <chrono>

namespace relay {

void RelayBuffer::setInit(std::string init) {
    std::lock_guard<std::mutex> lock(mutex_);
    init_ = std::move(init);
}

std::string RelayBuffer::init() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return init_;
}

void RelayBuffer::push(std::string segment) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_ += segment.size();
        segments_.push_back(std::make_shared<const std::string>(std::move(segment)));
        while (segments_.size() > 1 &&
               (segments_.size() > limits_.segments || bytes_ > limits_.bytes)) {
            bytes_ -= segments_.front()->size();
            segments_.pop_front();
            ++first_;
        }
    }
    changed_.notify_all();
}

void RelayBuffer::finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

bool RelayBuffer::finished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

void RelayBuffer::wakeAll() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++wakes_;
    }
    changed_.notify_all();
}

RelayBuffer::Reader RelayBuffer::newReader() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Reader{first_, 0};
}

std::uint64_t RelayBuffer::pushed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_ + segments_.size();
}

RelayBuffer::Take RelayBuffer::take(Reader& reader, std::shared_ptr<const std::string>* segment,
                                    int waitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t wakes = wakes_;
    const auto ready = [&] {
        return reader.next < first_ + segments_.size() || finished_ || wakes_ != wakes;
    };
    changed_.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)), ready);
    const std::uint64_t end = first_ + segments_.size();
    if (reader.next < end) {
        if (reader.next < first_) {
            // What it would read next is gone: on a live channel it reads slower than the
            // channel plays, and goes on at the live edge; on video on demand another reader
            // drove the channel on, and this one goes on at the oldest segment held.
            reader.next = live_ ? end - 1 : first_;
            ++reader.jumps;
        }
        *segment = segments_[static_cast<std::size_t>(reader.next - first_)];
        ++reader.next;
        if (reader.next > furthest_) {
            furthest_ = reader.next;
            lock.unlock();
            changed_.notify_all();
        }
        return Take::Segment;
    }
    return finished_ ? Take::End : Take::Nothing;
}

bool RelayBuffer::waitForRoom(int waitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (live_) return true;
    const std::uint64_t wakes = wakes_;
    const auto room = [&] {
        const std::uint64_t end = first_ + segments_.size();
        return end - std::max(furthest_, first_) < limits_.segments;
    };
    changed_.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)),
                      [&] { return room() || wakes_ != wakes; });
    return room();
}

}  // namespace relay
