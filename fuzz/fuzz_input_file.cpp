/*
 * Backs fuzz inputs with anonymous memory instead of disk files, and sets up the process's scratch
 * folder and muted output.
 */
#include "fuzz/fuzz_input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tarnwick::fuzzing {

MemoryFile::MemoryFile(const std::uint8_t* data, std::size_t size) {
  descriptor = ::memfd_create("fuzz-input", MFD_CLOEXEC);
  if (descriptor < 0) std::abort();
  // A write may take fewer bytes than asked, so each pass resumes at written; empty input skips
  // the loop.
  for (std::size_t written = 0; written < size;) {
    ssize_t put = ::write(descriptor, data + written, size - written);
    if (put <= 0) std::abort();
    written += static_cast<std::size_t>(put);
  }
  // Descriptor 5 gives "/proc/self/fd/5", which resolves only within this process.
  path = "/proc/self/fd/" + std::to_string(descriptor);
}

MemoryFile::~MemoryFile() { ::close(descriptor); }

const std::string& scratchFolder() {
  // The folder's name outlives every static object, so that it goes at exit; the fuzzers empty
  // it as they go.
  static char pattern[] = "/tmp/tarnwick-fuzz-XXXXXX";
  // mkdtemp fills in pattern in place, so the exit handler's rmdir gets the real name; rmdir
  // removes only an empty folder.
  static const std::string folder = [] {
    if (::mkdtemp(pattern) == nullptr) std::abort();
    std::atexit([] { ::rmdir(pattern); });
    return std::string(pattern);
  }();
  return folder;
}

void silenceStandardOutput() {
  std::fflush(stdout);
  int null = ::open("/dev/null", O_WRONLY);
  if (null < 0) std::abort();
  ::dup2(null, STDOUT_FILENO);
  ::close(null);
}

}  // namespace tarnwick::fuzzing
