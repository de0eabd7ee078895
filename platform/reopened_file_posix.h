// A second descriptor on a file already open, for reading or writing it another way (read once,
// or past the page cache) beside the first.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tarnwick {

// Opens the file descriptor has open anew with flags (O_CLOEXEC and O_NOCTTY added), through
// /proc/self/fd rather than by path: the same file wherever its name leads now, an unnamed one
// too. The descriptor, or -1 with errno set: ENOTSUP where what opened is another file.
inline int reopenOpenFile(int descriptor, int flags) {
  char self[32];  // no allocation: a run out of memory still reopens
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", descriptor);
  int reopened;
  do {
    reopened = ::open(self, flags | O_CLOEXEC | O_NOCTTY);
  } while (reopened < 0 && errno == EINTR);
  if (reopened < 0) return -1;
  struct stat opened;
  struct stat known;
  if (::fstat(reopened, &opened) != 0 || ::fstat(descriptor, &known) != 0 || opened.st_dev != known.st_dev ||
      opened.st_ino != known.st_ino) {
    ::close(reopened);
    errno = ENOTSUP;
    return -1;
  }
  return reopened;
}

}  // namespace tarnwick
