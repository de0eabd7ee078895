#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/tool/signal_safe_removal.h"

namespace tarnwick {

void removeCreatedFileFromSignalHandler(const char* path, const FileIdentity& identity) {
  // lstat and unlink are async-signal-safe; errno is the interrupted code's and is kept.
  int savedError = errno;
  struct stat status;
  if (::lstat(path, &status) == 0 && static_cast<std::uint64_t>(status.st_dev) == identity.device &&
      static_cast<std::uint64_t>(status.st_ino) == identity.node) {
    ::unlink(path);
  }
  errno = savedError;
}

}  // namespace tarnwick
