#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include "platform/tool/signal_safe_removal.h"
#include "platform/tool/stop_ending.h"
#include "platform/tool/stop_request.h"
#include "platform/tool/stop_signals.h"

namespace tarnwick {
namespace {

// What a run ended at once removes. The targets are set before the flag, which the removal
// reads first.
std::atomic<bool> removalArmed{false};
const RemovalTarget* removalTargets = nullptr;
std::size_t removalCount = 0;
// Once the run has settled its outputs, a stop it no longer checks leaves it to end as it will.
std::atomic<bool> runSettled{false};

std::atomic<void (*)()> finalWords{nullptr};

}  // namespace

void removeArmedTargets() {
  if (!removalArmed.load()) return;
  for (std::size_t i = 0; i < removalCount; ++i) {
    removeCreatedFileFromSignalHandler(removalTargets[i]);
  }
}

void armOutputRemoval(const RemovalTarget* targets, std::size_t count) {
  removalTargets = targets;
  removalCount = count;
  runSettled.store(false);
  removalArmed.store(true);
}

void disarmOutputRemoval() {
  removalArmed.store(false);
  runSettled.store(true);
}

void setFinalWords(void (*finishMessages)()) { finalWords.store(finishMessages); }

void endRunAtOnce() {
  removeArmedTargets();
  if (void (*finish)() = finalWords.load()) finish();
  endProcessBySignal(stopSignal());
}

void reraiseStopSignal() { endProcessBySignal(stopSignal()); }

void endRunIfStopUnheeded() {
  std::this_thread::sleep_for(kStopAllowance);
  if (runSettled.load()) return;
  // The removal may stall behind the very call that stalls the run (a sync on a device that
  // no longer answers): it gets a moment on a thread of its own, then the run ends without
  // waiting for it. What it leaves is an unfinished temporary name at most: the outputs have
  // their real names only once they are complete.
  static std::atomic<bool> removed{false};
  try {
    std::thread([] {
      removeArmedTargets();
      removed.store(true);
    }).detach();
    auto deadline = std::chrono::steady_clock::now() + kStopAllowance;
    while (!removed.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } catch (const std::exception&) {  // no thread to be had: remove here
    removeArmedTargets();
  }
  if (void (*finish)() = finalWords.load()) finish();
  endProcessBySignal(stopSignal());
}

}  // namespace tarnwick
