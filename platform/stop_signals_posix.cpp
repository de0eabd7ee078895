#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/stop_request.h"
#include "platform/stop_signals.h"

namespace tarnwick {
namespace {

// Every signal whose default action ends the process and that is sent from outside.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

// What a second signal removes. The targets are set before the flag, which the handler
// reads first.
std::atomic<bool> removalArmed{false};
const RemovalTarget* removalTargets = nullptr;
std::size_t removalCount = 0;

// Async-signal-safe: sigaction, sigprocmask, raise and _exit only.
[[noreturn]] void endProcessBySignal(int signalNumber) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  sigaddset(&unblocked, signalNumber);
  sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
  raise(signalNumber);
  _exit(128 + signalNumber);
}

sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : kStopSignals) sigaddset(&set, signalNumber);
  return set;
}

// Async-signal-safe.
void removeArmedTargets() {
  if (!removalArmed.load()) return;
  for (std::size_t i = 0; i < removalCount; ++i) {
    removeCreatedFileFromSignalHandler(removalTargets[i].path, removalTargets[i].identity);
  }
}

extern "C" void onStopSignal(int signalNumber) {
  if (!stopRequested()) {
    requestStop(signalNumber);
    return;
  }
  // The run is already winding down and is asked again: do not wait for it.
  removeArmedTargets();
  endProcessBySignal(signalNumber);
}

}  // namespace

void installStopHandlers() {
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  // No SA_RESTART: a read or write blocked on a stalled device returns, and the run stops.
  action.sa_flags = 0;
  action.sa_mask = stopSignalSet();
  for (int signalNumber : kStopSignals) {
    struct sigaction current = {};
    if (sigaction(signalNumber, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) continue;
    sigaction(signalNumber, &action, nullptr);
  }
}

void unblockStopSignals() {
  sigset_t stopSignals = stopSignalSet();
  pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
}

void armOutputRemoval(const RemovalTarget* targets, std::size_t count) {
  removalTargets = targets;
  removalCount = count;
  removalArmed.store(true);
}

void disarmOutputRemoval() { removalArmed.store(false); }

void keepStopSignalsFromThisThread() {
  sigset_t blocked = stopSignalSet();
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

std::atomic<void (*)()> finalWords{nullptr};

void setFinalWords(void (*finishMessages)()) { finalWords.store(finishMessages); }

void endRunAtOnce() {
  removeArmedTargets();
  if (void (*finish)() = finalWords.load()) finish();
  endProcessBySignal(stopSignal());
}

void reraiseStopSignal() { endProcessBySignal(stopSignal()); }

}  // namespace tarnwick
