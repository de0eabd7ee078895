// The signals that end a run of the tool from outside; the library knows none of this. The
// first one asks the run's jobs to stop, so the run can delete the output it created before
// the process ends by that signal; a run that has not ended a moment later (a read, a sync
// or a removal stalled on a device that no longer answers) is ended at once, as a second
// signal ends it: that removes the output and ends the process without waiting.
#pragma once

#include <cstddef>

#include "platform/file.h"
#include "platform/tool/signal_safe_removal.h"

namespace tarnwick {

// Catches SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM, except those the
// process was started with ignored (nohup, background jobs), which stay ignored; a stop
// also ends the file calls it interrupts. From now on a stop the run does not heed within
// half a second ends it at once (endRunAtOnce).
void installStopHandlers();

// Lets through the stop signals that the caller blocked (launchers, job runners and programs
// that block them in their own threads pass the mask on), so a run can always be stopped;
// ignored ones stay ignored.
void unblockStopSignals();

// From now on a run ended at once removes each target's path, while it still names the file
// the target's identity describes. The targets must stay valid until disarmOutputRemoval.
void armOutputRemoval(const RemovalTarget* targets, std::size_t count);

// The run has settled its outputs (removed them, or named them for good): a stop no longer
// removes anything, nor ends the run at once.
void disarmOutputRemoval();

// Ends the run now, as a second stop signal does: removes the armed targets, writes out the
// messages so far and ends the process by the signal that asked to stop.
[[noreturn]] void endRunAtOnce();

// What the program does with its console text when its run ends at once: called by
// endRunAtOnce before the process ends.
void setFinalWords(void (*finishMessages)());

// Restores the default action of the signal that asked to stop and raises it again, so the
// process ends with that signal's conventional status.
[[noreturn]] void reraiseStopSignal();

}  // namespace tarnwick
