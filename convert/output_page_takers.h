// An output in memory (a tmpfs) costs its writer mostly the taking of a fresh page for every
// new byte: zeroing it, and on a virtual machine the host's backing of it, several times what
// copying the bytes costs. The writer's own writes take them one at a time under the file's
// lock. A few threads take them instead, through a view of the file (platform/file_pages.h),
// a step at a time some way ahead of the writer, so that its writes only copy. They lengthen
// the file ahead of the writes as they go; the writer cuts it back to its bytes when done.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/file.h"
#include "platform/file_pages.h"

namespace tarnwick {

inline constexpr int kMaxPageTakers = 4;
// A step is taken whole by one thread and held in its page tables only while it is taken.
inline constexpr std::int64_t kPageTakingStep = std::int64_t{1} << 20;
// The reach ahead keeps the writer in taken pages through a burst of stored blocks; the
// memory taken ahead of it is no more than this.
inline constexpr std::int64_t kPagesTakenAhead = std::int64_t{64} << 20;
// The file is lengthened a stretch at a time, each call holding the lock the writes take.
inline constexpr std::int64_t kLengtheningStretch = std::int64_t{16} << 20;

struct OutputPageTakers {
  OutputPageTakers() = default;
  OutputPageTakers(const OutputPageTakers&) = delete;
  OutputPageTakers& operator=(const OutputPageTakers&) = delete;
  ~OutputPageTakers();  // stops the threads and cuts the file back as stopOutputPageTakers does

  PlatformFile output;
  FilePageView view;  // the output's bytes up to the most it may hold
  std::int64_t lengthBefore = 0;  // the output's length when the takers started

  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t writtenEnd = 0;  // as the writer last told
  std::int64_t claimedEnd = 0;  // steps before it are taken or being taken
  std::int64_t lengthenedEnd = 0;  // the file is at least this long
  int sleeping = 0;
  bool stopping = false;  // asked to stop, or stopped after a failure (the writes take the rest)
  std::thread threads[kMaxPageTakers];
  int threadCount = 0;
};

// Starts taking the pages of output, which is written front to back from writesFrom and holds
// no more than writesBound bytes, where it lives in memory; elsewhere, or where the system
// cannot, nothing is started.
void startOutputPageTakers(OutputPageTakers* takers, PlatformFile output, std::int64_t writesFrom,
                           std::int64_t writesBound);

// Whether threads were started and have not been stopped since.
inline bool outputPageTakersStarted(const OutputPageTakers& takers) { return takers.threadCount > 0; }

// The output's bytes before writtenEnd are written: the takers go on ahead of it.
void noteOutputPagesWritten(OutputPageTakers* takers, std::int64_t writtenEnd);

// Stops the threads, then cuts the output back to end, where they made it longer than that
// and than it was: the bytes past end were theirs alone. 0, or the system's error of the cut.
int stopOutputPageTakers(OutputPageTakers* takers, std::int64_t end);

}  // namespace tarnwick
