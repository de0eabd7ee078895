// A request to stop, set from a signal handler (or the platform's console handler) and
// checked by the long loops between chunks, so a run can clean up instead of dying with a
// half-written file. Safe to check from any thread.
#pragma once

namespace tarnwick {

// Async-signal-safe: only stores the signal number.
void requestStop(int signalNumber);

bool stopRequested();

// The signal that asked to stop, or 0.
int stopSignal();

}  // namespace tarnwick
