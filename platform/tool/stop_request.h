// The tool's request to stop, set from a signal handler (or the platform's console handler)
// and handed to the library's jobs as their stop value, so a run can clean up instead of
// dying with a half-written file. Safe to check from any thread.
#pragma once

#include <atomic>

namespace tarnwick {

// Async-signal-safe: only stores the signal number.
void requestStop(int signalNumber);

bool stopRequested();

// The signal that asked to stop, or 0.
int stopSignal();

// The flag itself, nonzero once a stop was requested: what the jobs are handed.
const std::atomic<int>* stopRequestFlag();

}  // namespace tarnwick
