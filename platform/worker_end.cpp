#include "platform/worker_end.h"

#include <chrono>

#include "platform/stop_request.h"
#include "platform/stop_signals.h"

namespace tarnwick {
namespace {

// How long a worker may take to notice a stop request: a read or a write of one chunk, on
// the slowest disk that still answers.
constexpr std::chrono::milliseconds kStopAllowance{500};
constexpr std::chrono::milliseconds kStopCheckInterval{20};

}  // namespace

void markWorkerEnded(WorkerEnd* end) {
  {
    std::lock_guard lock(end->mutex);
    end->ended = true;
  }
  end->changed.notify_all();
}

void joinWorker(std::thread* worker, WorkerEnd* end) {
  if (!worker->joinable()) return;
  {
    std::unique_lock lock(end->mutex);
    bool stopSeen = false;
    std::chrono::steady_clock::time_point stoppedAt;
    while (!end->ended) {
      end->changed.wait_for(lock, kStopCheckInterval);
      if (end->ended || !stopRequested()) continue;
      auto now = std::chrono::steady_clock::now();
      if (!stopSeen) {
        stopSeen = true;
        stoppedAt = now;
      } else if (now - stoppedAt >= kStopAllowance) {
        lock.unlock();
        endRunAtOnce();
      }
    }
  }
  worker->join();
}

}  // namespace tarnwick
