/*
 * Formats each message outside the lock, then prints, keeps or drops it under one mutex. A thread
 * that marked itself as held has its text collected while a hold lasts; releasing prints that text
 * and lets the thread print directly, discarding drops it and what follows. The hold has to start
 * before that thread prints, or its text goes straight out.
 */
#include "platform/tool/console.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/tool/process.h"

namespace tarnwick {
namespace {

// A held thread prints directly under none and released alike.
enum class Hold { none, holding, released, discarded };

struct Console {
  std::mutex mutex;
  bool progressLineOpen = false;  // of the text printed, not of the text held
  Hold hold = Hold::none;
  std::string heldText;
};

Console console;
thread_local bool thisThreadHeld = false;

bool writesThrough() {
  static const bool isConsole = standardOutputIsTerminal();
  return isConsole;
}

// With the console's mutex held.
void writeText(const char* text, std::size_t length) {
  if (length == 0) return;
  writeStandardOutput(text, length);
  // For example, "40%\r" leaves the line open and a following "\n" closes it.
  console.progressLineOpen = text[length - 1] == '\r';
  if (writesThrough()) std::fflush(stdout);
}

}  // namespace

void printMessage(const char* format, ...) {
  char shortText[4096];
  std::string longText;
  const char* text = shortText;
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(shortText, sizeof shortText, format, arguments);
  va_end(arguments);
  if (length <= 0) return;
  // The count leaves out the ending zero: 4095 characters fit, 4096 need the second pass.
  if (static_cast<std::size_t>(length) >= sizeof shortText) {
    // Only a message quoting a very long path gets here; print it unshortened.
    longText.resize(static_cast<std::size_t>(length) + 1);
    va_start(arguments, format);
    std::vsnprintf(longText.data(), longText.size(), format, arguments);
    va_end(arguments);
    text = longText.c_str();
  }
  std::lock_guard lock(console.mutex);
  if (thisThreadHeld && console.hold == Hold::holding) {
    console.heldText.append(text, static_cast<std::size_t>(length));
  } else if (!thisThreadHeld || console.hold != Hold::discarded) {
    writeText(text, static_cast<std::size_t>(length));
  }
}

void closeProgressLine() {
  bool open;
  {
    std::lock_guard lock(console.mutex);
    open = console.progressLineOpen;
  }
  // The lock is gone by now: printMessage takes the same mutex, which a thread must not lock
  // twice.
  if (open) printMessage("\n");
}

void flushMessages() {
  std::lock_guard lock(console.mutex);
  std::fflush(stdout);
}

void startMessageHold() {
  std::lock_guard lock(console.mutex);
  console.hold = Hold::holding;
  console.heldText.clear();
}

void holdMessagesOfThisThread() { thisThreadHeld = true; }

void releaseHeldMessages() {
  std::lock_guard lock(console.mutex);
  if (console.hold != Hold::holding) return;
  // Printed under the mutex, so the thread's later direct prints cannot overtake its held text.
  writeText(console.heldText.data(), console.heldText.size());
  console.heldText.clear();
  console.hold = Hold::released;
}

void discardHeldMessages() {
  std::lock_guard lock(console.mutex);
  console.heldText.clear();
  console.hold = Hold::discarded;
}

}  // namespace tarnwick
