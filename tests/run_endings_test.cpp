// Every way a run of the built executable can end besides success: closed or broken standard
// descriptors, resource limits, stop signals (once, twice, ignored by the caller), and an
// output that someone else moved or replaced meanwhile.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "image/compressed_format.h"
#include "image/disc_image.h"
#include "platform/file.h"
#include "platform/file_faults.h"
#include "tests/test_support.h"
#include "tools/test_images.h"

extern char** environ;

namespace tarnwick::testing {
namespace {

constexpr std::int64_t kBlock = 32768;

// A raw image and the compressed file the tool makes of it, made once for the whole file.
struct ImagePair {
  Bytes raw;
  Bytes compressed;
};

const ImagePair& imagePair() {
  static const ImagePair pair = [] {
    ImagePair made;
    // Over 1,000 blocks, so every run prints a thousand progress lines.
    made.raw = renderImage(discLikeLayout(1300 * kBlock + 123, 7));
    ScratchFolder folder;
    writeFile(folder.path("game.wud"), made.raw);
    if (runTarnwick(folder.root, {"game.wud", "-noverify"}).status != 0) std::abort();
    made.compressed = readFile(folder.path("game.qpk"));
    return made;
  }();
  return pair;
}

struct Direction {
  const char* name;
  const char* input;
  const char* output;
  const Bytes& (*inputBytes)();
  const Bytes& (*outputBytes)();
};

const Bytes& rawBytes() { return imagePair().raw; }
const Bytes& compressedBytes() { return imagePair().compressed; }

const Direction kDirections[] = {
    {"compress", "game.wud", "game.qpk", rawBytes, compressedBytes},
    {"expand", "game.qpk", "game.wud", compressedBytes, rawBytes},
};

std::vector<std::string> argsFor(const char* input, bool verify) {
  std::vector<std::string> args = {input};
  if (!verify) args.push_back("-noverify");
  return args;
}

// Runs the tool directly with standard output on a pipe whose reading end is already closed.
int runIntoBrokenPipe(const std::string& input, bool verify) {
  int ends[2];
  if (::pipe(ends) != 0) std::abort();
  ::close(ends[0]);
  std::string tool = TARNWICK_EXECUTABLE;
  std::vector<std::string> words = {tool, input};
  if (!verify) words.push_back("-noverify");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, ends[1]);
  pid_t child;
  if (posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Closed standard descriptors must not become the output's descriptor, or the messages would
// be written into the image.
TEST(RunEndings, ClosedStandardDescriptorsKeepMessagesOutOfTheOutput) {
  for (const char* closing : {">&-", "<&- >&-", "<&- >&- 2>&-"}) {
    for (const Direction& direction : kDirections) {
      for (bool verify : {true, false}) {
        SCOPED_TRACE(std::string(direction.name) + " " + closing + (verify ? "" : " -noverify"));
        ScratchFolder folder;
        writeFile(folder.path(direction.input), direction.inputBytes());
        ProgramRun run = runTarnwickScript(folder.root, std::string("exec \"$@\" ") + closing,
                                           argsFor(direction.input, verify));
        EXPECT_EQ(0, run.status);
        EXPECT_EQ("", run.output);
        EXPECT_EQ(direction.outputBytes(), readFile(folder.path(direction.output)));
      }
    }
  }
}

// Standard output that cannot take the messages: the conversion is not stopped or damaged.
TEST(RunEndings, BrokenOrFullStandardOutputDoesNotStopTheRun) {
  for (const char* target : {"reader gone", "| head -c 10", ">/dev/full"}) {
    for (const Direction& direction : kDirections) {
      for (bool verify : {true, false}) {
        SCOPED_TRACE(std::string(direction.name) + " " + target + (verify ? "" : " -noverify"));
        ScratchFolder folder;
        writeFile(folder.path(direction.input), direction.inputBytes());
        int status;
        if (std::string(target) == "reader gone") {
          status = runIntoBrokenPipe(folder.path(direction.input), verify);
        } else if (std::string(target) == ">/dev/full") {
          status = runTarnwickScript(folder.root, "exec \"$@\" >/dev/full", argsFor(direction.input, verify)).status;
        } else {
          runTarnwickScript(folder.root, "{ \"$@\"; echo $? >status; } | head -c 10 >/dev/null",
                            argsFor(direction.input, verify));
          Bytes text = readFile(folder.path("status"));
          status = std::stoi(std::string(text.begin(), text.end()));
        }
        EXPECT_EQ(0, status);
        EXPECT_EQ(direction.outputBytes(), readFile(folder.path(direction.output)));
      }
    }
  }
}

// A file-size limit below the output: the write fails with EFBIG instead of killing the run.
TEST(RunEndings, FileSizeLimitFailsTheConversionAndKeepsNothing) {
  Bytes unique = renderImage({{RegionKind::random, 8 << 20, 3, 0}});
  ScratchFolder source;
  writeFile(source.path("game.wud"), unique);
  ASSERT_EQ(0, runTarnwick(source.root, {"game.wud", "-noverify"}).status);
  const Bytes compressed = readFile(source.path("game.qpk"));
  struct Case {
    const char* input;
    const char* output;
    const Bytes& bytes;
  };
  for (const Case& c : {Case{"game.wud", "game.qpk", unique}, Case{"game.qpk", "game.wud", compressed}}) {
    SCOPED_TRACE(c.input);
    ScratchFolder folder;
    writeFile(folder.path(c.input), c.bytes);
    // 4096 blocks of 512 or 1024 bytes, depending on the shell: either way below 8 MiB.
    ProgramRun run = runTarnwickScript(folder.root, "ulimit -f 4096 && exec \"$@\"", {c.input});
    EXPECT_EQ(250, run.status);
    const std::string end = "\nConversion failed: cannot write the output: File too large\n";
    ASSERT_GE(run.output.size(), end.size());
    EXPECT_EQ(end, run.output.substr(run.output.size() - end.size())) << run.output;
    EXPECT_FALSE(fileExists(folder.path(c.output)));
  }
}

TEST(RunEndings, TooFewDescriptorsForVerificationLeaveTheOutputUnverified) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own before the tool starts";
#endif
  for (const Direction& direction : kDirections) {
    SCOPED_TRACE(direction.name);
    ScratchFolder folder;
    writeFile(folder.path(direction.input), direction.inputBytes());
    // Descriptors 0-2, the input, the output (open until its commit is done), the one that
    // holds the output until it has its name and verification's first image fit; its second
    // image does not while the commit still holds the output. Verification starts beside the
    // commit, so which comes first is the machine's to decide: a commit that has closed the
    // output already leaves verification room for both images, and the run then succeeds.
    ProgramRun run = runTarnwickScript(
        folder.root, "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 7 && exec \"$@\"", {direction.input});
    const std::string unverified = std::string("done\nChecking for errors...\nUnable to verify: cannot open \"") +
                                   direction.output + "\": Too many open files\n";
    const std::string verified = "Validation successful. No errors detected.\n";
    const bool verifiedInTime = run.status == 0;
    const std::string& end = verifiedInTime ? verified : unverified;
    EXPECT_EQ(verifiedInTime ? 0 : 250, run.status);
    ASSERT_GE(run.output.size(), end.size()) << run.output;
    EXPECT_EQ(end, run.output.substr(run.output.size() - end.size())) << run.output;
    EXPECT_EQ(verifiedInTime, fileExists(folder.path(direction.output)));
    if (verifiedInTime) {
      EXPECT_EQ(direction.outputBytes(), readFile(folder.path(direction.output)));
    }
    EXPECT_EQ(std::vector<std::string>{}, unfinishedOutputsIn(folder.root));
  }
}

// A compression long enough to be stopped at leisure: 64 GiB of holes.
struct LongRun {
  ScratchFolder folder;
  std::string input = folder.path("game.wud");
  std::string output = folder.path("game.qpk");
  LongRun(std::int64_t size = std::int64_t{64} << 30) {
    if (!writeImageFile(input, {{RegionKind::zeros, size, 0, 0}}, true)) std::abort();
  }
};

TEST(RunEndings, EveryStopSignalDeletesTheUnfinishedOutput) {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
    SCOPED_TRACE(strsignal(signalNumber));
    LongRun job;
    BackgroundRun run(job.folder.root, "exec \"$@\"", {job.input});
    ASSERT_TRUE(waitUntil([&] { return writesUnfinishedOutput(run.pid, job.folder.root); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // well into the block loop
    ::kill(run.pid, signalNumber);
    ProgramRun ended = run.finish();
    EXPECT_EQ(128 + signalNumber, ended.status);
    EXPECT_FALSE(fileExists(job.output));
    EXPECT_EQ(std::vector<std::string>{}, unfinishedOutputsIn(job.folder.root));
    EXPECT_EQ(std::int64_t{64} << 30, fileLength(job.input));
  }
}

// A second signal while the first is being handled ends the run at once, output removed.
TEST(RunEndings, SecondStopSignalEndsAtOnceAndStillRemovesTheOutput) {
  for (int pause : {0, 1}) {
    SCOPED_TRACE(pause);
    LongRun job;
    BackgroundRun run(job.folder.root, "exec \"$@\"", {job.input});
    ASSERT_TRUE(waitUntil([&] { return writesUnfinishedOutput(run.pid, job.folder.root); }));
    ::kill(run.pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    ::kill(run.pid, SIGINT);
    ProgramRun ended = run.finish();
    EXPECT_EQ(128 + SIGINT, ended.status);
    EXPECT_FALSE(fileExists(job.output));
  }
}

// nohup and background jobs start the tool with hang-ups or interrupts ignored.
TEST(RunEndings, SignalsIgnoredAtStartStayIgnored) {
  LongRun job(std::int64_t{2} << 30);
  BackgroundRun run(job.folder.root, "trap '' HUP INT && exec \"$@\"", {job.input, "-noverify"});
  ASSERT_TRUE(waitUntil([&] { return writesUnfinishedOutput(run.pid, job.folder.root); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(run.pid, SIGHUP);
  ::kill(run.pid, SIGINT);
  ProgramRun ended = run.finish();
  EXPECT_EQ(0, ended.status) << ended.output;
  OwnedDiscImage image(openDiscImage(job.output.c_str()));
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->isCompressed);
  EXPECT_EQ(std::int64_t{2} << 30, image->logicalSize);
}

// Launchers, job runners and programs that block signals in their threads pass the mask on:
// a run started with its stop signals blocked must still stop on them.
TEST(RunEndings, StopSignalsBlockedByTheCallerStillStopTheRun) {
  for (int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signalNumber));
    LongRun job;
    BackgroundRun run(job.folder.root, "exec \"$@\"", {job.input}, {SIGTERM, SIGINT, SIGHUP});
    ASSERT_TRUE(waitUntil([&] { return writesUnfinishedOutput(run.pid, job.folder.root); }));
    ::kill(run.pid, signalNumber);
    ProgramRun ended = run.finish();
    EXPECT_EQ(128 + signalNumber, ended.status) << ended.output;
    EXPECT_FALSE(fileExists(job.output));
  }
}

// Killed at any moment, with no chance to clean up, a run leaves no file under the output's
// names: the output has none until it is complete.
TEST(RunEndings, AKilledRunLeavesNothingUnderTheOutputsNames) {
  ScratchFolder source;
  const std::int64_t part = std::int64_t{1} << 31;
  // Two parts and a bit when split; data at the start of each part and at the end.
  ImageLayout layout = {{RegionKind::random, 64 << 20, 1, 0}, {RegionKind::zeros, part - (64 << 20), 0, 0},
                        {RegionKind::random, 32 << 20, 2, 0}, {RegionKind::zeros, 32 << 20, 0, 0},
                        {RegionKind::random, 5000, 3, 0}};
  ASSERT_TRUE(writeImageFile(source.path("game.wud"), layout, true));
  ASSERT_EQ(0, runTarnwick(source.root, {"game.wud", "-noverify"}).status);
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> options;
    std::string output;  // the name that stands for the output
  };
  const Case cases[] = {{"compress", "game.wud", {}, "game.qpk"},
                        {"expand", "game.qpk", {}, "game.wud"},
                        {"split", "game.qpk", {"-split"}, "game_part1.wud"}};
  std::mt19937 random(2024);
  for (const Case& c : cases) {
    for (int attempt = 0; attempt < 6; ++attempt) {
      SCOPED_TRACE(std::string(c.name) + " attempt " + std::to_string(attempt));
      ScratchFolder folder;
      ASSERT_EQ(0, ::link(source.path(c.input).c_str(), folder.path(c.input).c_str()));
      std::vector<std::string> args = {c.input};
      args.insert(args.end(), c.options.begin(), c.options.end());
      BackgroundRun run(folder.root, "exec \"$@\"", args);
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1500));
      ::kill(run.pid, SIGKILL);
      ProgramRun ended = run.finish();
      if (ended.status == 0) {
        // Finished before the kill: then the output is the whole image.
        EXPECT_TRUE(fileExists(folder.path(c.output)));
        continue;
      }
      EXPECT_EQ(128 + SIGKILL, ended.status);
      if (fileExists(folder.path(c.output))) {
        // Killed after the output got its name, on its way out: then it is the whole image
        // (its name comes last, once every byte is on the disk), and so is every part.
        const std::string whole = c.options.empty() ? source.path(c.output) : "";
        if (!whole.empty()) {
          EXPECT_EQ(fileLength(whole), fileLength(folder.path(c.output)));
        } else {
          EXPECT_EQ(part, fileLength(folder.path("game_part1.wud")));
          EXPECT_EQ(fileLength(source.path("game.wud")) - part, fileLength(folder.path("game_part2.wud")));
        }
        continue;
      }
      std::vector<std::string> names;
      listFolder(folder.root, &names);
      // Leftovers as the README names them: higher parts without part 1, and where the file
      // system has no unnamed files, the unfinished output under its temporary name.
      for (const std::string& name : names) {
        EXPECT_TRUE(name == c.input || name.find("_part") != std::string::npos ||
                    name.find(kTemporaryMark) != std::string::npos)
            << name;
      }
    }
  }
}

// A worker stalled in a read (a network share or a FUSE input that stopped answering) must not
// keep the first stop signal waiting. The read-ahead's reads hang for a minute; the run is
// stopped once it waits for them, in a child process, as ending it ends the process.
TEST(RunEndings, TheFirstStopSignalEndsARunStalledInARead) {
  for (bool temporaryNames : {false, true}) {
    SCOPED_TRACE(temporaryNames ? "temporary name" : "unnamed");
    ScratchFolder folder;
    ASSERT_TRUE(writeImageFile(folder.path("game.wud"), {{RegionKind::random, 8 << 20, 1, 0}}, false));
    std::fflush(stdout);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      useTemporaryNamesForTesting(temporaryNames);
      resetFileCalls();
      armFileFaults({FileFault{FileCall::read, 4, 0, 60000}});
      const char* argv[] = {"tarnwick", folder.path("game.wud").c_str()};
      std::string input = folder.path("game.wud");
      argv[1] = input.c_str();
      int devNull = ::open("/dev/null", O_WRONLY);
      ::dup2(devNull, STDOUT_FILENO);
      ::_exit(runCommandLine(2, argv) & 0xFF);
    }
    // The read-ahead stalls at its fourth read; the run then waits for it.
    ASSERT_TRUE(waitUntil([&] { return writesUnfinishedOutput(child, folder.root); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto stopped = std::chrono::steady_clock::now();
    ::kill(child, SIGINT);
    int waitStatus = 0;
    ASSERT_EQ(child, ::waitpid(child, &waitStatus, 0));
    auto took = std::chrono::steady_clock::now() - stopped;
    ASSERT_TRUE(WIFSIGNALED(waitStatus));
    EXPECT_EQ(SIGINT, WTERMSIG(waitStatus));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_FALSE(fileExists(folder.path("game.qpk")));
    EXPECT_EQ(std::vector<std::string>{}, unfinishedOutputsIn(folder.root));
  }
}

// A sync, a close or a removal stalled on a device that no longer answers (a FUSE file system
// holding fsync, and every call behind it) must not keep a stop waiting either: the first
// signal ends the run within moments, by that signal, and leaves nothing under the output's
// name; several signals in a row do the same.
void markCallStarted(void* marker) { writeFile(*static_cast<std::string*>(marker), Bytes(1, 1)); }

TEST(RunEndings, TheFirstStopSignalEndsARunStalledInASyncOrARemoval) {
  struct Case {
    const char* name;
    FileCall stalled;
    int signalNumber;
    int signalsSent;
    bool stopWhenStalled;  // else as soon as the output is being written
  };
  for (const Case& c : {Case{"the commit's sync", FileCall::sync, SIGINT, 1, true},
                        Case{"the commit's sync", FileCall::sync, SIGTERM, 1, true},
                        Case{"the commit's sync", FileCall::sync, SIGHUP, 1, true},
                        Case{"the commit's sync", FileCall::sync, SIGINT, 3, true},
                        Case{"a close in the run's own thread", FileCall::close, SIGTERM, 1, true},
                        Case{"the removal of the temporary name", FileCall::remove, SIGINT, 1, false}}) {
    SCOPED_TRACE(std::string(c.name) + ", " + strsignal(c.signalNumber) + " x" + std::to_string(c.signalsSent));
    ScratchFolder folder;
    const std::int64_t size = c.stopWhenStalled ? 8 << 20 : std::int64_t{16} << 30;
    ASSERT_TRUE(writeImageFile(folder.path("game.wud"), {{RegionKind::random, std::min<std::int64_t>(size, 8 << 20), 1, 0},
                                                         {RegionKind::zeros, size - std::min<std::int64_t>(size, 8 << 20), 0, 0}},
                               true));
    std::string marker = folder.path("call-started");
    std::fflush(stdout);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      useTemporaryNamesForTesting(true);
      resetFileCalls();
      // The stalled call is the first of its kind after the output was created.
      FileFault stall{c.stalled, c.stalled == FileCall::close ? 2u : 1u, 0, 60000};
      stall.before = markCallStarted;
      stall.context = &marker;
      armFileFault(stall);
      std::string input = folder.path("game.wud");
      const char* argv[] = {"tarnwick", input.c_str()};
      int devNull = ::open("/dev/null", O_WRONLY);
      ::dup2(devNull, STDOUT_FILENO);
      ::_exit(runCommandLine(2, argv) & 0xFF);
    }
    if (c.stopWhenStalled) {
      ASSERT_TRUE(waitUntil([&] { return fileExists(marker); }, std::chrono::seconds(60)));
    } else {
      ASSERT_TRUE(waitUntil([&] { return writesUnfinishedOutput(child, folder.root); }));
    }
    auto stopped = std::chrono::steady_clock::now();
    for (int i = 0; i < c.signalsSent; ++i) ::kill(child, c.signalNumber);
    int waitStatus = 0;
    ASSERT_EQ(child, ::waitpid(child, &waitStatus, 0));
    auto took = std::chrono::steady_clock::now() - stopped;
    ASSERT_TRUE(WIFSIGNALED(waitStatus));
    EXPECT_EQ(c.signalNumber, WTERMSIG(waitStatus));
    EXPECT_LT(took, std::chrono::seconds(5));
    if (!c.stopWhenStalled) {
      EXPECT_TRUE(fileExists(marker)) << "the removal was not the call that stalled";
    }
    EXPECT_FALSE(fileExists(folder.path("game.qpk")));
    EXPECT_EQ(std::vector<std::string>{}, unfinishedOutputsIn(folder.root));
  }
}

// Something takes the output's name while the run works, during the conversion or during
// verification: the run must leave that file alone, say that the name is taken and keep
// nothing of its own.
TEST(RunEndings, ANameTakenWhileTheRunWorksIsNeverReplaced) {
  for (bool duringVerification : {false, true}) {
    SCOPED_TRACE(duringVerification ? "during verification" : "during conversion");
    LongRun job(std::int64_t{8} << 30);
    BackgroundRun run(job.folder.root, "exec \"$@\"", {job.input});
    ASSERT_TRUE(waitUntil([&] { return writesUnfinishedOutput(run.pid, job.folder.root); }));
    if (duringVerification) {
      // Verification holds the input open a second time.
      auto opensInputTwice = [&] {
        int opened = 0;
        std::vector<std::string> names;
        std::string descriptors = "/proc/" + std::to_string(run.pid) + "/fd";
        listFolder(descriptors, &names);
        for (const std::string& name : names) {
          char target[4096];
          ssize_t length = ::readlink((descriptors + "/" + name).c_str(), target, sizeof target - 1);
          if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == job.input) ++opened;
        }
        return opened >= 2;
      };
      ASSERT_TRUE(waitUntil(opensInputTwice, std::chrono::seconds(60)));
    }
    const Bytes other(1000, 0x5A);
    writeFile(job.output, other);
    ProgramRun ended = run.finish();
    EXPECT_EQ(252, ended.status) << ended.output;
    const std::string end = "Output file \"" + job.output + "\" already exists.\n";
    ASSERT_GE(ended.output.size(), end.size());
    EXPECT_EQ(end, ended.output.substr(ended.output.size() - end.size())) << ended.output;
    EXPECT_EQ(other, readFile(job.output));
    EXPECT_EQ(std::vector<std::string>{}, unfinishedOutputsIn(job.folder.root));
  }
}

}  // namespace
}  // namespace tarnwick::testing
