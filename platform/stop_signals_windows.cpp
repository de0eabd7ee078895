// Stop requests on Windows come from the console: Ctrl-C, Ctrl-Break and closing the window.
// The handler runs on a thread of its own while the run goes on.
#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/stop_request.h"
#include "platform/stop_signals.h"

namespace tarnwick {
namespace {

// The exit status Windows gives a process that Ctrl-C ended.
constexpr UINT kEndedByControlC = 0xC000013A;

std::atomic<bool> removalArmed{false};
const RemovalTarget* removalTargets = nullptr;
std::size_t removalCount = 0;

void removeArmedTargets() {
  if (!removalArmed.load()) return;
  for (std::size_t i = 0; i < removalCount; ++i) {
    removeCreatedFileFromSignalHandler(removalTargets[i].path, removalTargets[i].identity);
  }
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  if (!stopRequested()) {
    requestStop(SIGINT);
    // A closed window ends the process as soon as the handler returns: give the run the few
    // seconds Windows allows to delete its output and end.
    if (event == CTRL_CLOSE_EVENT) Sleep(4000);
    return TRUE;
  }
  removeArmedTargets();
  ExitProcess(kEndedByControlC);
}

}  // namespace

// Console events cannot be blocked.
void unblockStopSignals() {}

void installStopHandlers() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void armOutputRemoval(const RemovalTarget* targets, std::size_t count) {
  removalTargets = targets;
  removalCount = count;
  removalArmed.store(true);
}

void disarmOutputRemoval() { removalArmed.store(false); }

void keepStopSignalsFromThisThread() {}

std::atomic<void (*)()> finalWords{nullptr};

void setFinalWords(void (*finishMessages)()) { finalWords.store(finishMessages); }

void endRunAtOnce() {
  removeArmedTargets();
  if (void (*finish)() = finalWords.load()) finish();
  ExitProcess(kEndedByControlC);
}

void reraiseStopSignal() { ExitProcess(kEndedByControlC); }

}  // namespace tarnwick
