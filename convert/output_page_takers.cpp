#include "convert/output_page_takers.h"

#include <algorithm>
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

void takeLoop(OutputPageTakers* takers) {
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
    if (takers->sleeping > 0 && mayClaim(*takers)) takers->changed.notify_one();
    int error = 0;
    if (end > takers->lengthenedEnd) {
      // Under the lock: no step is taken past the file's end.
      const std::int64_t lengthened = std::min(end + kLengtheningStretch, takers->view.length);
      error = lengthenFile(takers->output, lengthened);
      if (error == 0) takers->lengthenedEnd = lengthened;
    }
    if (error == 0) {
      lock.unlock();
      error = takeFilePages(takers->view, begin, end - begin);
      lock.lock();
    }
    // The file system is full, or cannot: the writes take their own pages from here on.
    if (error != 0) {
      takers->stopping = true;
      takers->changed.notify_all();
    }
  }
}

}  // namespace

OutputPageTakers::~OutputPageTakers() { stopOutputPageTakers(this, writtenEnd); }

void startOutputPageTakers(OutputPageTakers* takers, PlatformFile output, std::int64_t writesFrom,
                           std::int64_t writesBound) {
  if (writesBound <= writesFrom || !fileLivesInMemory(output)) return;
  if (queryFileLength(output, &takers->lengthBefore) != 0) return;
  if (mapFilePages(output, writesBound, &takers->view) != 0) return;
  takers->output = output;
  takers->writtenEnd = takers->claimedEnd = writesFrom;
  takers->lengthenedEnd = takers->lengthBefore;
  takers->stopping = false;
  const int wanted = takerCountFor(std::thread::hardware_concurrency());
  for (int i = 0; i < wanted; ++i) {
    try {
      takers->threads[takers->threadCount] = std::thread(takeLoop, takers);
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
