#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "relay/hls_playlist.h"

// Which segments of a media playlist to fetch, reload by reload: a live channel starts three
// target durations from its live end, every later segment is fetched once in the order of
// its media sequence number, and what the playlist dropped before it was fetched is skipped.
namespace relay {

struct ScheduleStep {
    std::vector<HlsSegment> fetch;  // in order
    std::uint64_t skipped = 0;      // segments the playlist dropped before they were fetched
    bool unchanged = false;         // nothing new since the last reload
    bool ended = false;             // ENDLIST and everything handed out: no more reloads
    int reloadMs = 0;               // when to load the playlist again
};

class SegmentSchedule {
  public:
    ScheduleStep update(const HlsPlaylist& media);
    // The sequence number of the next segment wanted; nullopt before the first update.
    std::optional<std::uint64_t> next() const { return next_; }

  private:
    std::optional<std::uint64_t> next_;
};

// Index of the first segment a live start takes: the latest one that starts at least three
// target durations before the end of the playlist (the first when the playlist is shorter).
std::size_t liveStartIndex(const HlsPlaylist& media);

}  // namespace relay
