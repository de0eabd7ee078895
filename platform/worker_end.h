// The end of a worker thread, as the thread that waits for it sees it. A worker stalled in a
// system call (a read from a network share or a FUSE input that no longer answers, a sync to
// a device that hangs) must not keep a stop request waiting: once a stop was requested, a
// worker that has not ended a moment later ends the run at once, as a second stop signal
// does, without waiting for the stalled call.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarnwick {

struct WorkerEnd {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
};

// The worker's last step.
void markWorkerEnded(WorkerEnd* end);

// Waits for worker (when it runs) to end, then joins it.
void joinWorker(std::thread* worker, WorkerEnd* end);

}  // namespace tarnwick
