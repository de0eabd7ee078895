#include "app/concurrent_verification.h"

#include <exception>

#include "app/job_messages.h"
#include "platform/tool/console.h"
#include "platform/worker_signals.h"

namespace tarnwick {
namespace {

void verifyOnThread(ConcurrentVerification* verification) {
  // Stop signals go to the run's main thread; the comparison sees the stop request.
  keepSignalsFromThisWorker();
  holdMessagesOfThisThread();
  ComparisonHooks hooks;
  hooks.secondFiles = &verification->outputFiles;
  hooks.secondHeader = verification->outputHeader;
  hooks.abandoned = &verification->abandoned;
  if (verification->growingOutput) {
    hooks.growingSecond = verification->growingOutput.get();
    hooks.gate = verification->gate;
    if (verification->following) hooks.followed = &verification->followed;
  }
  hooks.beforeClosing = [verification] {
    std::unique_lock lock(verification->mutex);
    verification->decided.wait(lock, [&] { return verification->committed || verification->abandoned; });
  };
  verification->outcome = compareWithMessages(verification->inputPaths, verification->outputPaths, hooks);
  // On every path, also one the comparison left early: the conversion waits for its followers.
  if (hooks.followed != nullptr) endFollowedComparison(hooks.followed);
}

}  // namespace

ConcurrentVerification::~ConcurrentVerification() { abandonConcurrentVerification(this); }

bool startConcurrentVerification(ConcurrentVerification* verification) {
  startMessageHold();
  try {
    verification->worker = std::thread(verifyOnThread, verification);
  } catch (const std::exception&) {  // no thread, or no memory for one
    releaseHeldMessages();  // nothing held yet; the caller's verification prints directly
    return false;
  }
  return true;
}

ComparisonOutcome finishConcurrentVerification(ConcurrentVerification* verification) {
  {
    std::lock_guard lock(verification->mutex);
    verification->committed = true;
  }
  verification->decided.notify_all();
  verification->worker.join();
  return verification->outcome;
}

void abandonConcurrentVerification(ConcurrentVerification* verification) {
  if (!verification->worker.joinable()) return;
  discardHeldMessages();
  {
    std::lock_guard lock(verification->mutex);
    verification->abandoned = true;
  }
  verification->decided.notify_all();
  if (verification->gate != nullptr) failGate(verification->gate);  // a reader waiting for bytes
  verification->worker.join();
}

}  // namespace tarnwick
