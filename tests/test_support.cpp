#include "tests/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/command_line.h"
#include "image/compressed_format.h"

extern char** environ;

namespace tarnwick::testing {

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  root = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

std::int64_t fileLength(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return -1;
  return status.st_size;
}

Bytes buildCompressedImage(const CraftedImage& image) {
  if (image.sectorSize == 0) {  // no layout to speak of: the header alone
    Bytes header(kHeaderSize + 64, 0);
    encodeCompressedHeader(CompressedHeader{0, image.uncompressedSize}, header.data());
    return header;
  }
  std::uint64_t count = sectorCountFor(image.uncompressedSize, image.sectorSize);
  std::vector<std::uint32_t> map = image.sectorMap;
  if (map.empty()) {
    for (std::uint64_t i = 0; i < count && i < (1u << 20); ++i) map.push_back(static_cast<std::uint32_t>(i));
  }
  auto dataOffset = static_cast<std::size_t>(dataOffsetFor(map.size(), image.sectorSize));
  std::size_t length = dataOffset + image.storedBlocks.size() * image.sectorSize;
  // A cut file is built only up to the cut, so huge block sizes cost nothing.
  if (image.cutAt >= 0) length = static_cast<std::size_t>(image.cutAt);
  Bytes file(std::max<std::size_t>(length, kHeaderSize + 4 * map.size()), 0);
  encodeCompressedHeader(CompressedHeader{image.sectorSize, image.uncompressedSize}, file.data());
  for (std::size_t i = 0; i < map.size(); ++i) writeLe32(file.data() + kHeaderSize + 4 * i, map[i]);
  for (std::size_t k = 0; k < image.storedBlocks.size(); ++k) {
    std::size_t start = dataOffset + k * image.sectorSize;
    const Bytes& block = image.storedBlocks[k];
    for (std::size_t i = 0; i < block.size() && i < image.sectorSize && start + i < length; ++i) {
      file[start + i] = block[i];
    }
  }
  file.resize(length);
  return file;
}

Bytes numberedBlock(std::uint32_t number, std::uint32_t size) {
  Bytes block(size);
  for (std::uint32_t i = 0; i < size; ++i) block[i] = static_cast<unsigned char>((number * 31 + i) % 251);
  return block;
}

namespace {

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
                  int* outputEnd) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  // The tool must work from any current folder; tests run it inside their scratch folder.
  std::vector<std::string> words = {"/bin/sh", "-c", "cd \"$0\" && " + script, folder, TARNWICK_EXECUTABLE};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child;
  if (posix_spawn(&child, "/bin/sh", &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  *outputEnd = pipeEnds[0];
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
  run.output = readAll(outputEnd);
  ::close(outputEnd);
  run.status = waitForStatus(child);
  return run;
}

ProgramRun runTarnwick(const std::string& folder, const std::vector<std::string>& args) {
  return runTarnwickScript(folder, "exec \"$@\"", args);
}

struct BackgroundRun::Collector {
  int outputEnd = -1;
  std::string output;
  std::thread reader;
};

BackgroundRun::BackgroundRun(const std::string& folder, const std::string& script,
                             const std::vector<std::string>& args)
    : collector(new Collector) {
  pid = startScript(folder, script, args, &collector->outputEnd);
  collector->reader = std::thread([this] { collector->output = readAll(collector->outputEnd); });
}

BackgroundRun::~BackgroundRun() {
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    finish();
  }
  delete collector;
}

ProgramRun BackgroundRun::finish() {
  ProgramRun run;
  run.status = waitForStatus(pid);
  pid = -1;
  collector->reader.join();
  ::close(collector->outputEnd);
  run.output = collector->output;
  return run;
}

bool waitUntil(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return check();
}

std::string captureOutput(const std::function<void()>& work) {
  std::fflush(stdout);
  char name[] = "/tmp/tarnwick-stdout-XXXXXX";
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

ProgramRun runInProcess(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"tarnwick"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  ProgramRun run;
  run.output = captureOutput([&] {
    run.status = runCommandLine(static_cast<int>(argv.size()), argv.data()) & 0xFF;
  });
  return run;
}

}  // namespace tarnwick::testing
