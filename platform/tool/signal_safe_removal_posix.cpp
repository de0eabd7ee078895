/*
 * Removes a created file by moving it to its fresh name, comparing device and inode again there,
 * and only then unlinking it. Without a fresh name, a single comparison precedes the unlink.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/tool/signal_safe_removal.h"

namespace tarnwick {

namespace {

bool namesTheFile(const char* path, const FileIdentity& identity) {
  struct stat status;
  // lstat does not follow a symbolic link, so a link put at path does not match.
  return ::lstat(path, &status) == 0 && static_cast<std::uint64_t>(status.st_dev) == identity.device &&
         static_cast<std::uint64_t>(status.st_ino) == identity.node;
}

// renameat2 and rename, lstat and unlink are single system calls, safe in a signal handler.
bool moveToFreshName(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  // These errors can mean the flag is unsupported; others, such as EEXIST for a taken name, end
  // the attempt.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EPERM) return false;
  return ::access(to, F_OK) != 0 && ::rename(from, to) == 0;
}

}  // namespace

void removeCreatedFileFromSignalHandler(const RemovalTarget& target) {
  int savedError = errno;
  if (namesTheFile(target.path, target.identity)) {
    // When this move fails, the file stays at path.
    if (target.ownName != nullptr && moveToFreshName(target.path, target.ownName)) {
      if (namesTheFile(target.ownName, target.identity)) {
        ::unlink(target.ownName);
      } else {
        moveToFreshName(target.ownName, target.path);  // another program's file goes back
      }
    } else if (target.ownName == nullptr) {
      ::unlink(target.path);
    }
  }
  errno = savedError;
}

}  // namespace tarnwick
