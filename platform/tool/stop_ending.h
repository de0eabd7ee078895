// What both ports' stop handling shares: the outputs a run ended at once removes, its final
// words, and the moment after a first stop when a run that has not ended is ended at once.
// Each port supplies the end of the process itself.
#pragma once

#include <chrono>

namespace tarnwick {

// How long a run may take to heed a stop: a read or a write of one chunk, on the slowest disk
// that still answers.
inline constexpr std::chrono::milliseconds kStopAllowance{500};

// Async-signal-safe: removes the armed targets, if any.
void removeArmedTargets();

// Called by the port once, after the first stop, on a thread of its own: waits
// kStopAllowance, then ends the run at once unless it has settled its outputs meanwhile.
void endRunIfStopUnheeded();

// The port's end of the process by signalNumber (0: the stop signal's own); never returns.
[[noreturn]] void endProcessBySignal(int signalNumber);

}  // namespace tarnwick
