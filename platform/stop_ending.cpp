#include <atomic>
#include <thread>

#include "platform/file.h"
#include "platform/stop_ending.h"
#include "platform/stop_request.h"
#include "platform/stop_signals.h"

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
    removeCreatedFileFromSignalHandler(removalTargets[i].path, removalTargets[i].identity);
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
  if (!runSettled.load()) endRunAtOnce();
}

}  // namespace tarnwick
