#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <thread>

#include "platform/file.h"
#include "platform/tool/stop_ending.h"
#include "platform/tool/stop_request.h"
#include "platform/tool/stop_signals.h"

namespace tarnwick {
namespace {

// Every signal whose default action ends the process and that is sent from outside.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

// Posted by the first stop signal (sem_post is async-signal-safe) for the thread that ends a
// run which does not heed it.
sem_t firstStopPosted;

sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : kStopSignals) sigaddset(&set, signalNumber);
  return set;
}

extern "C" void onStopSignal(int signalNumber) {
  if (!stopRequested()) {
    int savedErrno = errno;
    requestStop(signalNumber);
    sem_post(&firstStopPosted);
    errno = savedErrno;
    return;
  }
  // The run is already winding down and is asked again: do not wait for it.
  removeArmedTargets();
  endProcessBySignal(signalNumber);
}

void watchForUnheededStop() {
  sigset_t blocked = stopSignalSet();
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  while (sem_wait(&firstStopPosted) != 0) {
  }
  endRunIfStopUnheeded();
}

void startWatcher() {
  sem_init(&firstStopPosted, 0, 0);
  try {
    std::thread(watchForUnheededStop).detach();
  } catch (const std::exception&) {  // no thread to be had: a stalled run waits for a second signal
  }
}

}  // namespace

// Async-signal-safe: sigaction, sigprocmask, raise and _exit only.
void endProcessBySignal(int signalNumber) {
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

void installStopHandlers() {
  // One watcher for the process, however many runs it makes (the tests make many); a process
  // forked from one that had it has none (fork copies no threads) and starts its own.
  static pid_t watcherOwner = 0;
  if (watcherOwner != ::getpid()) {
    watcherOwner = ::getpid();
    startWatcher();
  }
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  // No SA_RESTART: a read or write of a job's file blocked on a stalled device returns, and
  // the job, whose stop the signal set, winds down (see PlatformFile::stop).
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

}  // namespace tarnwick
