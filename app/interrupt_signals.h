// SIGINT, SIGTERM and SIGHUP during a run ask the loops to stop, so the run can delete the
// output it created before the process ends.
#pragma once

namespace tarnwick {

void installInterruptHandlers();

// Restores the default action of the signal that asked to stop and raises it again, so the
// process ends with that signal's conventional status.
[[noreturn]] void reraiseStopSignal();

}  // namespace tarnwick
