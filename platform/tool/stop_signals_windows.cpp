// Stop requests on Windows come from the console: Ctrl-C, Ctrl-Break and closing the window.
// The handler runs on a thread of its own while the run goes on.
#include <windows.h>

#include <csignal>

#include "platform/file.h"
#include "platform/tool/stop_ending.h"
#include "platform/tool/stop_request.h"
#include "platform/tool/stop_signals.h"

namespace tarnwick {
namespace {

// The exit status Windows gives a process that Ctrl-C ended.
constexpr UINT kEndedByControlC = 0xC000013A;

BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  if (!stopRequested()) {
    requestStop(SIGINT);
    // A closed window ends the process as soon as the handler returns: give the run the few
    // seconds Windows allows to delete its output and end.
    if (event == CTRL_CLOSE_EVENT) {
      Sleep(4000);
      return TRUE;
    }
    endRunIfStopUnheeded();
    return TRUE;
  }
  removeArmedTargets();
  ExitProcess(kEndedByControlC);
}

}  // namespace

void endProcessBySignal(int) { ExitProcess(kEndedByControlC); }

// Console events cannot be blocked.
void unblockStopSignals() {}

void installStopHandlers() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

}  // namespace tarnwick
