// The signals that end a run from outside. The first one asks the loops to stop, so the run
// can delete the output it created before the process ends by that signal; a second one
// while the first is being handled removes that output at once and ends the process.
#pragma once

#include <cstddef>

#include "platform/file.h"

namespace tarnwick {

// Catches SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM, except those the
// process was started with ignored (nohup, background jobs), which stay ignored.
void installStopHandlers();

// Lets through the stop signals that the caller blocked (launchers, job runners and programs
// that block them in their own threads pass the mask on), so a run can always be stopped;
// ignored ones stay ignored.
void unblockStopSignals();

// A file this run created, which a second stop signal removes.
struct RemovalTarget {
  const char* path = nullptr;
  FileIdentity identity;
};

// From now on a second stop signal removes each target's path, while it still names the file
// the target's identity describes. The targets must stay valid until disarmOutputRemoval.
void armOutputRemoval(const RemovalTarget* targets, std::size_t count);
void disarmOutputRemoval();

// Keeps the stop signals from the calling thread (a worker), so they reach the thread that
// runs the conversion and interrupt its blocked calls.
void keepStopSignalsFromThisThread();

// Ends the run now, as a second stop signal does: removes the armed targets, writes out the
// messages so far and ends the process by the signal that asked to stop. For a stop that a
// stalled worker would otherwise keep waiting.
[[noreturn]] void endRunAtOnce();

// What the program does with its console text when its run ends at once (the library itself
// prints nothing): set by the tool, called by endRunAtOnce before the process ends.
void setFinalWords(void (*finishMessages)());

// Restores the default action of the signal that asked to stop and raises it again, so the
// process ends with that signal's conventional status.
[[noreturn]] void reraiseStopSignal();

}  // namespace tarnwick
