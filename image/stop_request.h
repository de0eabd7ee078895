// A request to stop, set from a signal handler and checked by the long loops between
// blocks, so a run can clean up instead of dying with a half-written file.
#pragma once

namespace tarnwick {

// Async-signal-safe: only stores the signal number.
void requestStop(int signalNumber);

bool stopRequested();

// The signal that asked to stop, or 0.
int stopSignal();

}  // namespace tarnwick
