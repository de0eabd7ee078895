// The library's own threads take no asynchronous signals: those belong to the threads of the
// program it runs in, whose blocked calls they interrupt and whose handlers expect them there.
#pragma once

namespace tarnwick {

// A worker's first step. Faults of the thread itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGSYS) stay with it.
void keepSignalsFromThisWorker();

}  // namespace tarnwick
