/*
 * Wraps POSIX descriptor calls so that results come back as errno values, with 0 for success, and
 * so that chosen calls can be made to fail. Nearly every operation first passes through
 * injectedError, which counts it in the shared faultState and may return an armed error before the
 * system is touched; closing still releases its descriptor. Reads and writes carry their own
 * offsets, so no operation depends on the descriptor's file position.
 */
#include "image/platform_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

struct FaultState {
  std::uint64_t calls[static_cast<int>(FileCall::kindCount)] = {};
  FileFault faults[kMaxFileFaults];
};

FaultState faultState;

// Counts the call and returns the error it is to fail with, or 0 to let it through.
int injectedError(FileCall call) {
  // The count rises before the comparison, so numbering starts at 1: a read fault with failingCall
  // 3 hits the third readFileAt, however many preads each one made.
  std::uint64_t number = ++faultState.calls[static_cast<int>(call)];
  for (const FileFault& fault : faultState.faults) {
    if (fault.failingCall == number && fault.call == call) return fault.error;
  }
  return 0;
}

bool isReadableKind(mode_t mode) { return S_ISREG(mode) || S_ISBLK(mode); }

}  // namespace

int openFileForReading(const char* path, PlatformFile* file) {
  if (int error = injectedError(FileCall::open)) return error;
  // O_NONBLOCK keeps a FIFO without a writer from stalling the open; the kind check below
  // then refuses it.
  int descriptor;
  do {
    descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return errno;
  struct stat status;
  int kindError = 0;
  if (::fstat(descriptor, &status) != 0) {
    // Saved before the close below, which may overwrite errno.
    kindError = errno;
  } else if (!isReadableKind(status.st_mode)) {
    kindError = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
  }
  if (kindError != 0) {
    ::close(descriptor);
    return kindError;
  }
  // O_NONBLOCK was needed only for the open, so it is cleared before the descriptor is handed out.
  // *file is written only on success.
  int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int error = errno;
    ::close(descriptor);
    return error;
  }
  ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
  file->descriptor = descriptor;
  return 0;
}

// O_EXCL makes an existing path fail with EEXIST, so no file is ever overwritten here.
int createFileExclusively(const char* path, PlatformFile* file) {
  if (int error = injectedError(FileCall::open)) return error;
  int descriptor;
  do {
    descriptor = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return errno;
  file->descriptor = descriptor;
  return 0;
}

int queryFileLength(PlatformFile file, std::int64_t* length) {
  if (int error = injectedError(FileCall::seek)) return error;
  // Seeking to the end also measures block devices, for which fstat reports no size.
  off_t end = ::lseek(file.descriptor, 0, SEEK_END);
  if (end < 0) return errno;
  *length = end;
  return 0;
}

// Loops over short reads until size bytes are in. A count below size with error 0 means the file
// ended; with an error, count still tells how many bytes arrived before it.
ReadOutcome readFileAt(PlatformFile file, void* buffer, std::size_t size, std::int64_t offset) {
  ReadOutcome outcome;
  if (int error = injectedError(FileCall::read)) {
    outcome.error = error;
    return outcome;
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (outcome.count < size) {
    ssize_t got = ::pread(file.descriptor, bytes + outcome.count, size - outcome.count,
                          static_cast<off_t>(offset + static_cast<std::int64_t>(outcome.count)));
    if (got < 0) {
      if (errno == EINTR) continue;
      outcome.error = errno;
      break;
    }
    if (got == 0) break;
    outcome.count += static_cast<std::uint64_t>(got);
  }
  return outcome;
}

int writeFileAt(PlatformFile file, const void* data, std::size_t size, std::int64_t offset) {
  if (int error = injectedError(FileCall::write)) return error;
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t written = 0;
  while (written < size) {
    ssize_t put = ::pwrite(file.descriptor, bytes + written, size - written,
                           static_cast<off_t>(offset + static_cast<std::int64_t>(written)));
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that makes no progress would otherwise loop forever, so it is reported as a full
    // disk.
    if (put == 0) return ENOSPC;
    written += static_cast<std::size_t>(put);
  }
  return 0;
}

// Counted as a write, so it shares the numbering of writeFileAt calls.
int resizeFile(PlatformFile file, std::int64_t length) {
  if (int error = injectedError(FileCall::write)) return error;
  int result;
  do {
    result = ::ftruncate(file.descriptor, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

int closeFile(PlatformFile* file) {
  int descriptor = file->descriptor;
  // Cleared first, so a second close returns 0 and is not counted.
  file->descriptor = -1;
  if (descriptor < 0) return 0;
  int injected = injectedError(FileCall::close);
  // The descriptor is released even when a fault is injected, so tests leak nothing.
  // A close interrupted by a signal has still released the descriptor on Linux; it must
  // not be retried.
  int result = ::close(descriptor);
  if (injected) return injected;
  return result == 0 || errno == EINTR ? 0 : errno;
}

int removeFile(const char* path) {
  if (int error = injectedError(FileCall::remove)) return error;
  return ::unlink(path) == 0 ? 0 : errno;
}

bool pathExists(const char* path) {
  int descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor >= 0) {
    ::close(descriptor);
    return true;
  }
  // lstat also finds what cannot be opened, such as an unreadable file or a dangling link.
  struct stat status;
  return ::lstat(path, &status) == 0;
}

// Replaces all armed faults, dropping any beyond kMaxFileFaults, but keeps the call counts.
void armFileFaults(std::initializer_list<FileFault> faults) {
  int slot = 0;
  for (const FileFault& fault : faults) {
    if (slot < kMaxFileFaults) faultState.faults[slot++] = fault;
  }
  while (slot < kMaxFileFaults) faultState.faults[slot++] = FileFault{};
}

// Clears armed faults along with the counts, so it must come before armFileFaults, not after.
void resetFileCalls() { faultState = FaultState{}; }

std::uint64_t countFileCalls(FileCall call) { return faultState.calls[static_cast<int>(call)]; }

}  // namespace tarnwick
