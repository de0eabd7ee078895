/*
 * Blocks signals for the calling thread, except those that a fault in its own code raises.
 */
#include <pthread.h>
#include <signal.h>

#include <initializer_list>

#include "platform/worker_signals.h"

namespace tarnwick {

void keepSignalsFromThisWorker() {
  sigset_t blocked;
  sigfillset(&blocked);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&blocked, fault);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

}  // namespace tarnwick
