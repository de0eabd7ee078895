#include "convert/output_page_takers.h"

#include <algorithm>
#include <cerrno>
#include <exception>

#include "platform/worker_signals.h"

namespace tarnwick {
namespace {

using Lock = std::unique_lock<std::mutex>;

// Threads that leave the conversion's own some cores.
int takerCountFor(unsigned cores) {
  return std::clamp(static_cast<int>(cores) - 2, 1, kMaxPageTakers);
}

bool mayClaim(const OutputPageTakers& takers) {
  return takers.claimedEnd < takers.view.length && takers.claimedEnd - takers.writtenEnd < kPagesTakenAhead;
}

// The stretches of [begin, end) to take: all of it, or what the writer does not leave a hole.
int runsOfStep(const OutputPageTakers& takers, std::int64_t begin, std::int64_t end, TakenRun* runs) {
  if (takers.holes.runsToTake != nullptr) return takers.holes.runsToTake(takers.holes.context, begin, end, runs);
  runs[0] = TakenRun{begin, end};
  return 1;
}

// Where the file must be at least as long to take the step's last run. Its last byte is
// allocated to make the length: with holes it lies in that run, as a stretch beyond it could
// be a hole the allocation would fill; without, the length goes a stretch further at once.
std::int64_t lengthFor(const OutputPageTakers& takers, std::int64_t runEnd) {
  if (takers.holes.runsToTake != nullptr) return runEnd;
  return std::min(runEnd + kLengtheningStretch, takers.view.length);
}

bool overlaps(const TakenRun& run, std::int64_t begin, std::int64_t end) {
  return run.begin < end && begin < run.end;
}

void takeLoop(OutputPageTakers* takers, int index) {
  keepSignalsFromThisWorker();
  Lock lock(takers->mutex);
  for (;;) {
    ++takers->sleeping;
    takers->changed.wait(lock, [takers] { return takers->stopping || mayClaim(*takers); });
    --takers->sleeping;
    if (takers->stopping) return;
    // Pages the writer has passed are its own already.
    const std::int64_t begin = std::max(takers->claimedEnd, takers->writtenEnd);
    const std::int64_t end = std::min(begin + kPageTakingStep, takers->view.length);
    takers->claimedEnd = end;
    takers->inFlight[index] = TakenRun{begin, end};
    if (takers->sleeping > 0 && mayClaim(*takers)) takers->changed.notify_one();
    lock.unlock();
    TakenRun runs[kMaxTakenRuns];
    const int count = runsOfStep(*takers, begin, end, runs);
    lock.lock();
    int error = 0;
    if (count > 0 && runs[count - 1].end > takers->lengthenedEnd) {
      // Under the lock: no run is taken past the file's end.
      const std::int64_t lengthened = lengthFor(*takers, runs[count - 1].end);
      error = lengthenFile(takers->output, lengthened);
      if (error == 0) takers->lengthenedEnd = lengthened;
    }
    if (error == 0 && count > 0) {
      lock.unlock();
      for (int i = 0; i < count && error == 0; ++i) {
        error = takeFilePages(takers->view, runs[i].begin, runs[i].end - runs[i].begin);
      }
      lock.lock();
    }
    takers->inFlight[index] = TakenRun{};
    // The file system is full, or cannot: the writes take their own pages from here on.
    if (error != 0) takers->stopping = true;
    if (error != 0 || takers->writerWaits) takers->changed.notify_all();
  }
}

}  // namespace

OutputPageTakers::~OutputPageTakers() { stopOutputPageTakers(this, writtenEnd); }

void startOutputPageTakers(OutputPageTakers* takers, PlatformFile output, std::int64_t writesFrom,
                           std::int64_t writesBound, OutputHoles holes) {
  if (writesBound <= writesFrom || !fileLivesInMemory(output)) return;
  if (queryFileLength(output, &takers->lengthBefore) != 0) return;
  if (mapFilePages(output, writesBound, &takers->view) != 0) return;
  takers->output = output;
  takers->holes = holes;
  takers->writtenEnd = takers->claimedEnd = writesFrom;
  takers->lengthenedEnd = takers->lengthBefore;
  for (TakenRun& step : takers->inFlight) step = TakenRun{};
  takers->stopping = false;
  const int wanted = takerCountFor(std::thread::hardware_concurrency());
  for (int i = 0; i < wanted; ++i) {
    try {
      takers->threads[takers->threadCount] = std::thread(takeLoop, takers, takers->threadCount);
      ++takers->threadCount;
    } catch (const std::exception&) {  // no more threads, or no memory for one: fewer take
      break;
    }
  }
  if (takers->threadCount == 0) unmapFilePages(&takers->view);
}

void noteOutputPagesWritten(OutputPageTakers* takers, std::int64_t writtenEnd) {
  if (takers->threadCount == 0) return;
  Lock lock(takers->mutex);
  takers->writtenEnd = writtenEnd;
  // One wakes; it wakes the next if there is room for more.
  const bool wake = takers->sleeping > 0 && !takers->stopping && mayClaim(*takers);
  lock.unlock();
  if (wake) takers->changed.notify_one();
}

int releaseTakenPages(OutputPageTakers* takers, std::int64_t begin, std::int64_t end) {
  if (takers->threadCount == 0) return 0;  // stopped: what they took past the cut went with it
  {
    Lock lock(takers->mutex);
    takers->writerWaits = true;
    takers->changed.wait(lock, [&] {
      for (int i = 0; i < takers->threadCount; ++i) {
        if (overlaps(takers->inFlight[i], begin, end)) return false;
      }
      return true;
    });
    takers->writerWaits = false;
  }
  return releaseFilePages(takers->output, begin, end - begin);
}

int writeAheadOfTakers(OutputPageTakers* takers, PlatformFile output, const void* bytes, std::size_t size,
                       std::int64_t offset) {
  int error = writeFileAt(output, bytes, size, offset);
  if (error != ENOSPC || takers->threadCount == 0) return error;
  if (int cutError = stopOutputPageTakers(takers, offset)) return cutError;
  return writeFileAt(output, bytes, size, offset);
}

int lengthenOutputPast(OutputPageTakers* takers, std::int64_t length) {
  // The takers lengthen the file under the same lock; the writer's bytes all lie before length.
  Lock lock(takers->mutex);
  if (length <= takers->lengthenedEnd) return 0;
  if (int error = resizeFile(takers->output, length)) return error;
  takers->lengthenedEnd = length;
  return 0;
}

int stopOutputPageTakers(OutputPageTakers* takers, std::int64_t end) {
  if (takers->threadCount == 0) return 0;
  {
    Lock lock(takers->mutex);
    takers->stopping = true;
  }
  takers->changed.notify_all();
  for (int i = 0; i < takers->threadCount; ++i) takers->threads[i].join();
  takers->threadCount = 0;
  unmapFilePages(&takers->view);
  const std::int64_t kept = std::max(end, takers->lengthBefore);
  if (takers->lengthenedEnd <= kept) return 0;
  takers->lengthenedEnd = kept;
  return resizeFile(takers->output, kept);
}

}  // namespace tarnwick
