// An output in memory (a tmpfs) costs its writer mostly the taking of a fresh page for every
// new byte: zeroing it, and on a virtual machine the host's backing of it, several times what
// copying the bytes costs. The writer's own writes take them one at a time under the file's
// lock. A few threads take them instead, through a view of the file (platform/file_pages.h),
// a step at a time some way ahead of the writer, so that its writes only copy. They lengthen
// the file ahead of the writes as they go; the writer cuts it back to its bytes when done.
#pragma once

#include <condition_variable>
#include <cstddef>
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
// An output without holes is lengthened a stretch at a time, each call holding the lock the
// writes take; one with holes only to the end of each stretch taken (output_page_takers.cpp).
inline constexpr std::int64_t kLengtheningStretch = std::int64_t{16} << 20;

// A stretch of the output the writer will write.
struct TakenRun {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};
inline constexpr int kMaxTakenRuns = 32;

// Where the writer leaves holes, which the takers then leave alone, so that the output stays
// as sparse as the writer makes it: runsToTake fills runs with the stretches of [begin, end)
// that are worth taking, in order, at most kMaxTakenRuns, and returns how many. It may leave
// out stretches the writer will write, which then take their own pages.
struct OutputHoles {
  int (*runsToTake)(const void* context, std::int64_t begin, std::int64_t end, TakenRun* runs) = nullptr;
  const void* context = nullptr;
};

struct OutputPageTakers {
  OutputPageTakers() = default;
  OutputPageTakers(const OutputPageTakers&) = delete;
  OutputPageTakers& operator=(const OutputPageTakers&) = delete;
  ~OutputPageTakers();  // stops the threads and cuts the file back as stopOutputPageTakers does

  PlatformFile output;
  OutputHoles holes;  // none: every byte is written
  FilePageView view;  // the output's bytes up to the most it may hold
  std::int64_t lengthBefore = 0;  // the output's length when the takers started

  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t writtenEnd = 0;  // as the writer last told
  std::int64_t claimedEnd = 0;  // steps before it are taken or being taken
  std::int64_t lengthenedEnd = 0;  // the file is at least this long
  TakenRun inFlight[kMaxPageTakers];  // each thread's step from its claim to its last page
  int sleeping = 0;
  bool writerWaits = false;  // for the steps in flight over a range (releaseTakenPages)
  bool stopping = false;  // asked to stop, or stopped after a failure (the writes take the rest)
  std::thread threads[kMaxPageTakers];
  int threadCount = 0;
};

// Starts taking the pages of output, which is written front to back from writesFrom and holds
// no more than writesBound bytes, but for holes, where it lives in memory; elsewhere, or where
// the system cannot, nothing is started.
void startOutputPageTakers(OutputPageTakers* takers, PlatformFile output, std::int64_t writesFrom,
                           std::int64_t writesBound, OutputHoles holes = {});

// Whether threads were started and have not been stopped since.
inline bool outputPageTakersStarted(const OutputPageTakers& takers) { return takers.threadCount > 0; }

// The output's bytes before writtenEnd are written: the takers go on ahead of it.
void noteOutputPagesWritten(OutputPageTakers* takers, std::int64_t writtenEnd);

// Gives back the pages of [begin, end), where the writer leaves a hole that the takers could
// not tell ahead, once no step in flight covers it; the caller has told them of the hole
// first (OutputHoles), so that no step after takes it again. 0, or the system's error.
int releaseTakenPages(OutputPageTakers* takers, std::int64_t begin, std::int64_t end);

// Writes size bytes at offset into the output, as writeFileAt does. A file system that is full
// while pages are taken ahead may be full of them: the takers then stop, the file is cut back
// to offset, where every byte before is the writer's, and the write is made once more.
int writeAheadOfTakers(OutputPageTakers* takers, PlatformFile output, const void* bytes, std::size_t size,
                       std::int64_t offset);

// Makes the output, while the takers run, at least length bytes long, for a writer that gives
// the file its length over a hole: its own resize could cut the pages taken past length. 0, or
// the system's error.
int lengthenOutputPast(OutputPageTakers* takers, std::int64_t length);

// Stops the threads, then cuts the output back to end, where they made it longer than that
// and than it was: the bytes past end were theirs alone. 0, or the system's error of the cut.
int stopOutputPageTakers(OutputPageTakers* takers, std::int64_t end);

}  // namespace tarnwick
