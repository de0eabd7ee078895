/*
 * Moves the writeback calls for a file written front to back onto a worker thread. The writer
 * posts how far it has written; the worker makes the calls up to there and publishes its progress,
 * both under one mutex and condition variable. Starting comes first, switching drains the worker
 * before the file changes, and finishing joins it.
 */
#include "convert/background_writeback.h"

#include <exception>

#include "platform/worker_signals.h"

namespace tarnwick {
namespace {

using Lock = std::unique_lock<std::mutex>;

void writebackLoop(BackgroundWriteback* background) {
  keepSignalsFromThisWorker();
  Lock lock(background->mutex);
  for (;;) {
    background->changed.wait(lock, [background] { return background->closing || background->posted != background->handled; });
    // What is left at the end is synced with the rest of the output.
    if (background->closing) return;
    // Copied under the lock, which is dropped for the call so that the writer can post meanwhile.
    // Such posts merge: if stretches 2 and 3 are posted during the call for 1, the next call goes
    // straight to 3.
    const std::int64_t target = background->posted;
    const PlatformFile file = background->file;
    lock.unlock();
    const int error = noteWritten(&background->writeback, file, target);
    lock.lock();
    background->handled = target;
    // The worker changes writeback without the lock, so the writer reads this copy instead.
    background->forgotten = background->writeback.forgotten;
    if (error != 0 && background->error == 0) background->error = error;
    if (background->writerWaits) background->changed.notify_all();
  }
}

}  // namespace

BackgroundWriteback::~BackgroundWriteback() { finishBackgroundWriteback(this); }

void startBackgroundWriteback(BackgroundWriteback* background, PlatformFile file, bool forgetWritten) {
  background->writeback = EarlyWriteback{.forgetsWritten = forgetWritten};
  background->file = file;
  try {
    background->worker = std::thread(writebackLoop, background);
  } catch (const std::exception&) {  // no thread, or no memory for one: the writer makes the calls
  }
}

int noteWrittenInBackground(BackgroundWriteback* background, std::int64_t writtenEnd) {
  // An error here goes straight to the caller and is not kept for finishBackgroundWriteback.
  if (!background->worker.joinable()) return noteWritten(&background->writeback, background->file, writtenEnd);
  // Only the writer changes posted.
  if (writtenEnd - background->posted < kWritebackStretch) return 0;
  Lock lock(background->mutex);
  background->posted = writtenEnd;
  background->changed.notify_all();
  if (background->writeback.forgetsWritten) {
    background->writerWaits = true;
    // A worker with nothing left to handle ends the wait too, however little it has forgotten;
    // otherwise both would sleep.
    background->changed.wait(lock, [background, writtenEnd] {
      return background->error != 0 || background->handled == background->posted ||
             writtenEnd - background->forgotten <= kKeptBehindWriteback + kBackgroundWritebackSlack;
    });
    background->writerWaits = false;
  }
  return background->error;
}

int switchBackgroundWriteback(BackgroundWriteback* background, PlatformFile file) {
  const bool forgetsWritten = background->writeback.forgetsWritten;
  Lock lock(background->mutex);
  background->writerWaits = true;
  // Must precede the resets: a call still running would afterwards overwrite handled with the old
  // file's offset.
  background->changed.wait(lock, [background] { return background->handled == background->posted; });
  background->writerWaits = false;
  background->writeback = EarlyWriteback{.forgetsWritten = forgetsWritten};
  background->file = file;
  background->posted = background->handled = background->forgotten = 0;
  return background->error;
}

// Can be called again, as the destructor does: once joined, the worker is skipped and the same
// error returned.
int finishBackgroundWriteback(BackgroundWriteback* background) {
  if (background->worker.joinable()) {
    {
      Lock lock(background->mutex);
      background->closing = true;
    }
    background->changed.notify_all();
    background->worker.join();
  }
  return background->error;
}

}  // namespace tarnwick
