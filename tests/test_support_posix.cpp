// Running the built tool on POSIX systems: through /bin/sh, so tests can shape its
// surroundings (closed descriptors, limits, ignored signals) as a user's shell would.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/file.h"
#include "tests/test_support.h"

// Runs the built tool as a child of /bin/sh and collects what it prints through a pipe, either in
// one blocking call or in the background with a thread that drains the pipe. Both ways go through
// startScript, readAll and waitForStatus, so a status means the same in each. The remaining
// helpers look at a run from outside: what the page cache holds, what the disk delivered, which
// descriptors a process has open, how many blocks a file occupies. captureOutput redirects this
// process's own standard output instead of starting a child.
extern char** environ;

namespace tarnwick::testing {

namespace {

// Reads until end of file, which on a pipe comes only once every copy of the writing end is
// closed, including copies held by processes the script left running. An error other than EINTR
// also ends the read, keeping what came before it.
std::string readAll(int descriptor) {
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// An exit with 3 gives 3; a death by SIGKILL (9) gives 137.
int shellStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

}  // namespace

namespace {

// Starts /bin/sh on script in folder with "$@" = tarnwick args, standard output into a pipe
// whose reading end is returned.
pid_t startScript(const std::string& folder, const std::string& script, const std::vector<std::string>& args,
                  int* outputEnd, const std::vector<int>& blockedSignals = {}) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order added, so the writing end is copied to standard output before the
  // original is closed.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  // The tool must work from any current folder; tests run it inside their scratch folder.
  std::vector<std::string> words = {"/bin/sh", "-c", "cd \"$0\" && " + script, folder, TARNWICK_EXECUTABLE};
  // After sh -c the word following the script becomes $0 and the rest "$@": folder is $0, and "$@"
  // starts at the executable.
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, which must stay unchanged until the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t mask;
  sigemptyset(&mask);
  for (int signalNumber : blockedSignals) sigaddset(&mask, signalNumber);
  // Set even when empty, so the child starts with exactly these signals blocked, not with the mask
  // of the calling thread.
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t child;
  if (posix_spawn(&child, "/bin/sh", &actions, &attributes, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeEnds[1]);
  *outputEnd = pipeEnds[0];
  // The caller must read and close the reading end and wait for the child.
  return child;
}

int waitForStatus(pid_t child) {
  int waitStatus = 0;
  while (::waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  return shellStatus(waitStatus);
}

}  // namespace

ProgramRun runTarnwickScript(const std::string& folder, const std::string& script,
                             const std::vector<std::string>& args) {
  int outputEnd = -1;
  pid_t child = startScript(folder, script, args, &outputEnd);
  ProgramRun run;
  // Read to the end before waiting: a child blocked on a full pipe would never exit.
  run.output = readAll(outputEnd);
  ::close(outputEnd);
  run.status = waitForStatus(child);
  return run;
}

double shareInPageCache(const std::string& path) {
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return -1;
  struct stat status;
  double share = -1;
  if (::fstat(descriptor, &status) == 0 && status.st_size > 0) {
    const auto length = static_cast<std::size_t>(status.st_size);
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, descriptor, 0);
    if (mapped != MAP_FAILED) {
      const long page = ::sysconf(_SC_PAGESIZE);
      // Rounded up to whole pages: 10000 bytes in pages of 4096 need 3 entries. The lowest bit of
      // each tells whether its page is resident.
      std::vector<unsigned char> resident((length + page - 1) / page);
      if (::mincore(mapped, length, resident.data()) == 0) {
        std::size_t held = 0;
        for (unsigned char entry : resident) held += entry & 1;
        share = static_cast<double>(held) / static_cast<double>(resident.size());
      }
      ::munmap(mapped, length);
    }
  }
  ::close(descriptor);
  return share;
}

std::int64_t bytesReadFromTheDisk() {
  std::FILE* io = std::fopen("/proc/self/io", "r");
  if (io == nullptr) return -1;
  char line[128];
  long long bytes = -1;
  while (std::fgets(line, sizeof line, io) != nullptr) {
    if (std::sscanf(line, "read_bytes: %lld", &bytes) == 1) break;
  }
  std::fclose(io);
  return bytes;
}

void dropFromPageCache(const std::string& path) {
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The fsync comes first because the advice drops only clean pages; its length of 0 means up to
  // the end of the file.
  if (descriptor < 0) return;
  ::fsync(descriptor);
  ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
  ::close(descriptor);
}

bool writesUnfinishedOutput(int pid, const std::string& folder) {
  if (!unfinishedOutputsIn(folder).empty()) return true;
  // An unnamed file shows in /proc as a name in its folder with " (deleted)" after it.
  std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
  std::vector<std::string> names;
  if (listFolder(descriptors, &names) != 0) return false;
  for (const std::string& name : names) {
    char target[4096];
    ssize_t length = ::readlink((descriptors + "/" + name).c_str(), target, sizeof target - 1);
    // A descriptor may have been closed since the folder was listed.
    if (length <= 0) continue;
    std::string link(target, static_cast<std::size_t>(length));
    if (link.rfind(folder, 0) == 0 && link.find(" (deleted)") != std::string::npos) return true;
  }
  return false;
}

ProgramRun runTarnwick(const std::string& folder, const std::vector<std::string>& args) {
  // exec replaces the shell, so the status and any signal are the tool's own.
  return runTarnwickScript(folder, "exec \"$@\"", args);
}

// The reader thread fills output, which may be read only after joining it.
struct BackgroundRun::Collector {
  int outputEnd = -1;
  std::string output;
  std::thread reader;
};

BackgroundRun::BackgroundRun(const std::string& folder, const std::string& script,
                             const std::vector<std::string>& args, const std::vector<int>& blockedSignals)
    : collector(new Collector) {
  pid = startScript(folder, script, args, &collector->outputEnd, blockedSignals);
  collector->reader = std::thread([this] { collector->output = readAll(collector->outputEnd); });
}

BackgroundRun::~BackgroundRun() {
  // A positive pid means finish() has not run; the child must be reaped and the thread joined
  // before the collector is deleted.
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    finish();
  }
  delete collector;
}

ProgramRun BackgroundRun::finish() {
  ProgramRun run;
  run.status = waitForStatus(pid);
  // Once reaped, the number may belong to another process, so the destructor must not signal it.
  pid = -1;
  collector->reader.join();
  ::close(collector->outputEnd);
  run.output = collector->output;
  return run;
}

std::string captureOutput(const std::function<void()>& work) {
  // Text buffered earlier must reach the real standard output, not the capture.
  std::fflush(stdout);
  char name[] = "/tmp/tarnwick-stdout-XXXXXX";
  // A file rather than a pipe, since nothing reads until work returns and a full pipe would block
  // it.
  int capture = ::mkstemp(name);
  if (capture < 0) std::abort();
  ::unlink(name);
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(capture, STDOUT_FILENO);
  work();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::lseek(capture, 0, SEEK_SET);
  std::string text = readAll(capture);
  ::close(capture);
  return text;
}

std::int64_t bytesHeldBy(const std::string& path) {
  struct stat status {};
  // st_blocks counts units of 512 bytes whatever the file system's block size, so 8 blocks are
  // 4096 bytes and holes count nothing.
  return ::stat(path.c_str(), &status) == 0 ? std::int64_t{status.st_blocks} * 512 : -1;
}

SmallDisk::SmallDisk(const ScratchFolder& folder, std::int64_t size) : path(folder.path("disk")) {
  std::string options = "size=" + std::to_string(size);
  mounted = makeFolder(path) == 0 && ::geteuid() == 0 &&
            ::mount("tarnwick-test", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  // Detaching succeeds even while files on the disk are still open.
  if (mounted) ::umount2(path.c_str(), MNT_DETACH);
}

}  // namespace tarnwick::testing
