/*
 * Formats each message into a buffer first, so that its last character tells whether a progress
 * line is left open for closeProgressLine to end.
 */
#include "platform/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/process.h"

namespace tarnwick {
namespace {

bool progressLineOpen = false;

bool writesThrough() {
  static const bool isConsole = standardOutputIsTerminal();
  return isConsole;
}

}  // namespace

void printMessage(const char* format, ...) {
  char text[4096];
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  // An empty or failed format leaves progressLineOpen as it was.
  if (length <= 0) return;
  // The length excludes the terminator: 4095 characters fit, 4096 do not.
  if (static_cast<std::size_t>(length) >= sizeof text) {
    // Only a message quoting a very long path gets here; print it unshortened.
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    progressLineOpen = false;
  } else {
    std::fwrite(text, 1, static_cast<std::size_t>(length), stdout);
    progressLineOpen = text[length - 1] == '\r';
  }
  if (writesThrough()) std::fflush(stdout);
}

void closeProgressLine() {
  // Printing the newline clears the flag, so a second call prints nothing.
  if (progressLineOpen) printMessage("\n");
}

void flushMessages() { std::fflush(stdout); }

}  // namespace tarnwick
