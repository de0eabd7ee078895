#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/tool/process.h"
#include "platform/tool/stop_signals.h"

namespace tarnwick {

void prepareProcess() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower standard descriptors are open by now, so open() takes this number.
    int opened = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != descriptor) {
      ::dup2(opened, descriptor);
      ::close(opened);
    }
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
  unblockStopSignals();
}

bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void writeStandardOutput(const char* text, std::size_t length) { std::fwrite(text, 1, length, stdout); }

// A terminal is the user's own and stays open after the run.
void holdOwnConsoleWindow() {}

}  // namespace tarnwick
