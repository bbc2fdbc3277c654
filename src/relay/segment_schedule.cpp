#include "relay/segment_schedule.h"

namespace relay {

std::size_t liveStartIndex(const HlsPlaylist& media) {
    const double want = 3.0 * media.targetDuration;
    double fromEnd = 0;
    for (std::size_t i = media.segments.size(); i-- > 0;) {
        fromEnd += media.segments[i].duration;
        if (fromEnd >= want) return i;
    }
    return 0;
}

ScheduleStep SegmentSchedule::update(const HlsPlaylist& media) {
    ScheduleStep step;
    const int target = media.targetDuration > 0 ? media.targetDuration : 1;
    const std::vector<HlsSegment>& segments = media.segments;
    std::size_t from = 0;
    if (!next_) {
        // Video on demand plays from its beginning; a live channel from near its live end.
        from = media.endList ? 0 : liveStartIndex(media);
    } else if (!segments.empty()) {
        const std::uint64_t first = segments.front().sequence;
        const std::uint64_t last = segments.back().sequence;
        if (first > *next_) {
            step.skipped = first - *next_;
            from = 0;
        } else if (last < *next_) {
            from = segments.size();
        } else {
            from = static_cast<std::size_t>(*next_ - first);
        }
    }
    for (std::size_t i = from; i < segments.size(); ++i) step.fetch.push_back(segments[i]);
    if (!step.fetch.empty()) {
        next_ = step.fetch.back().sequence + 1;
    } else if (!next_) {
        next_ = segments.empty() ? media.mediaSequence : segments.back().sequence + 1;
    }
    step.unchanged = step.fetch.empty() && step.skipped == 0;
    step.ended = media.endList;
    // A playlist that did not change is asked again sooner: the next segment is due.
    step.reloadMs = step.unchanged ? target * 500 : target * 1000;
    return step;
}

}  // namespace relay
