// All messages go to standard output. On a console every print is written through at once,
// so a progress line ending in a carriage return shows while the work goes on; redirected
// output is buffered and arrives complete and in order. Any thread may print.
#pragma once

namespace tarnwick {

// printf-style print to standard output.
[[gnu::format(printf, 1, 2)]] void printMessage(const char* format, ...);

// Ends a progress line that is still open (the last text printed ended in a carriage
// return) with a newline, so the next message starts on a line of its own.
void closeProgressLine();

// Writes out anything buffered; called before the process ends by a signal.
void flushMessages();

// A worker whose messages must wait for another thread's: verification starts while the
// output is still being committed, yet its text belongs after the commit's. One hold at a
// time: it starts here, before the worker does.
void startMessageHold();

// The worker's first step: its messages are kept instead of printed while the hold lasts.
void holdMessagesOfThisThread();

// Prints what the held thread said so far; from now on it prints directly.
void releaseHeldMessages();

// Forgets what the held thread said, and forgets everything it says from now on.
void discardHeldMessages();

}  // namespace tarnwick
