// Progress is shown in tenths of a percent, 0 to 1000, and printed only when that value
// changes, so a run prints at most about a thousand progress lines.
#pragma once

#include <cstdint>
#include <limits>

#include "image/job_stop.h"

namespace tarnwick {

// done * 1000 / total without overflow; a total of 0 or less counts as finished, so an empty
// job never divides by zero. Exact for totals up to 18 PB (far beyond any image); above that
// both are scaled down alike.
inline int progressPermille(std::int64_t done, std::int64_t total) {
  if (total <= 0) return 1000;
  auto scaledDone = static_cast<std::uint64_t>(done < 0 ? 0 : done);
  auto scaledTotal = static_cast<std::uint64_t>(total);
  constexpr std::uint64_t kLargestExact = std::numeric_limits<std::uint64_t>::max() / 1000;
  while (scaledTotal > kLargestExact) {
    scaledDone >>= 1;
    scaledTotal >>= 1;
  }
  if (scaledDone > scaledTotal) scaledDone = scaledTotal;
  return static_cast<int>(scaledDone * 1000 / scaledTotal);
}

// The value shown last, so the next line is printed only when it differs.
struct ProgressThrottle {
  int lastShown;  // the starting value: a first value equal to it prints nothing
};

// The value to show for done of total, or -1 when it equals the one shown last.
inline int nextProgressToShow(ProgressThrottle* throttle, std::int64_t done, std::int64_t total) {
  int shown = progressPermille(done, total);
  if (shown == throttle->lastShown) return -1;
  throttle->lastShown = shown;
  return shown;
}

// A long job (a conversion, a comparison, hashing) tells whoever started it how it goes; the
// library itself prints nothing. Reports come at the start, once the bytes begin to flow, each
// time the value shown in tenths of a percent changes, and when every byte is through.
enum class ProgressStage {
  started,       // the job has begun
  bytesStarted,  // its inputs are open and its buffers ready; the bytes begin to flow
  advanced,      // permille changed
  finished,      // every byte is through; what remains is writing tables and syncing
};

struct ProgressReport {
  ProgressStage stage = ProgressStage::started;
  int permille = 0;               // advanced: the value to show
  std::int64_t bytesDone = 0;     // logical bytes through so far
  std::int64_t bytesTotal = 0;    // the image's logical size
  std::int64_t bytesWritten = 0;  // a compression's output so far, its header and map included
  std::uint32_t blocks = 0;       // a compression's block count
};

// Whoever started a job: it hears how the job goes and may stop it, by its answer to a report or
// by its stop value, which the job checks between chunks (also in its worker threads).
struct ProgressListener {
  // Returns false to ask the job to stop; it then ends as interrupted. Null: nobody listens.
  bool (*report)(void* context, const ProgressReport& report) = nullptr;
  void* context = nullptr;
  JobStop stop;
};

// Whether the job may go on.
inline bool tellProgress(const ProgressListener& listener, const ProgressReport& report) {
  if (listener.report != nullptr && !listener.report(listener.context, report)) return false;
  return !stopAsked(listener.stop);
}

}  // namespace tarnwick
