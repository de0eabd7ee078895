// Which way an output nothing reads back goes to the disk: through the page cache or past it.
// Through the cache a write copies into pages the kernel takes for it and the disk follows
// behind; past it the write waits for the disk. Which is faster depends on the machine and, on
// a virtual machine that hands freed memory back to its host, on the hour: taking pages cost
// twice the disk's own time for the same bytes one hour and less than it the next. So the
// writer times both on the output itself, a stretch at a time, goes on the faster way, and
// times the other way again now and then.
#pragma once

#include <cstdint>

namespace tarnwick {

// A stretch is long enough that one slow call does not decide it.
inline constexpr std::int64_t kWayStretch = std::int64_t{16} << 20;
// How often the way not taken is timed again: one stretch in this many.
inline constexpr int kStretchesBetweenTrials = 32;
// Past the cache only where that is clearly faster: through it the disk goes on writing while
// the writer waits for work (through repeated and zero blocks), which the time of a stretch
// does not show. Where taking pages is what costs, the cache's way takes twice as long or more.
inline constexpr double kPastCacheMargin = 1.25;

struct WriteWay {
  bool pastCache = false;  // the way of the stretch being written
  std::int64_t stretchBytes = 0;
  double stretchSeconds = 0;
  // Seconds per byte each way took in its last stretch; 0 until it has had one.
  double throughCost = 0;
  double pastCost = 0;
  int stretchesSinceTrial = 0;
};

// Counts bytes written the current way in seconds (the writes and what the writer waited for
// the disk with them); at the end of a stretch the way of the next one is chosen.
inline void noteWriteTime(WriteWay* way, std::int64_t bytes, double seconds) {
  way->stretchBytes += bytes;
  way->stretchSeconds += seconds;
  if (way->stretchBytes < kWayStretch) return;
  const double cost = way->stretchSeconds / static_cast<double>(way->stretchBytes);
  (way->pastCache ? way->pastCost : way->throughCost) = cost;
  way->stretchBytes = 0;
  way->stretchSeconds = 0;
  const double other = way->pastCache ? way->throughCost : way->pastCost;
  if (other == 0 || ++way->stretchesSinceTrial >= kStretchesBetweenTrials) {
    // The other way has not been timed yet, or not lately.
    way->pastCache = !way->pastCache;
    way->stretchesSinceTrial = 0;
    return;
  }
  way->pastCache = way->pastCost * kPastCacheMargin < way->throughCost;
}

}  // namespace tarnwick
