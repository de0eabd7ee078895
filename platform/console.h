// All messages go to standard output. On a console every print is written through at once,
// so a progress line ending in a carriage return shows while the work goes on; redirected
// output is buffered and arrives complete and in order.
#pragma once

namespace tarnwick {

// printf-style print to standard output.
[[gnu::format(printf, 1, 2)]] void printMessage(const char* format, ...);

// Ends a progress line that is still open (the last text printed ended in a carriage
// return) with a newline, so the next message starts on a line of its own.
void closeProgressLine();

// Writes out anything buffered; called before the process ends by a signal.
void flushMessages();

}  // namespace tarnwick
