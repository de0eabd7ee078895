// Every file call of a small run made to fail in turn: the run must say so in the system's
// words, end with a failure status, keep no output and leave the input as it was.
#include <gtest/gtest.h>

#include <cerrno>

#include "image/platform_file.h"
#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {
namespace {

const char* kCallNames[] = {"open", "read", "write", "seek", "close", "remove"};

struct Direction {
  const char* name;
  std::string input;   // file name in the scratch folder
  std::string output;  // the name the run derives
  bool verify;
};

bool reportsFailure(const std::string& printed) {
  for (const char* words : {"Conversion failed: ", "Validation failed. ", "Unable to open input file",
                            "Unable to create output file"}) {
    if (printed.find(words) != std::string::npos) return true;
  }
  return false;
}

class FailureInjection : public ::testing::TestWithParam<Direction> {
 protected:
  void SetUp() override {
    // Repeats, zero blocks and a short tail: every path of both converters is taken.
    ImageLayout layout = {{RegionKind::random, 3 * 32768, 1, 0}, {RegionKind::zeros, 40 * 32768, 0, 0},
                          {RegionKind::random, 3 * 32768, 1, 0}, {RegionKind::random, 5000, 2, 0}};
    raw = renderImage(layout);
    writeFile(folder.path("game.wud"), raw);
    ASSERT_EQ(0, runInProcess({folder.path("game.wud"), "-noverify"}).status);
    compressed = readFile(folder.path("game.qpk"));
    ASSERT_EQ(0, ::rename(folder.path("game.wud").c_str(), folder.path("original.wud").c_str()));
    ASSERT_EQ(0, ::rename(folder.path("game.qpk").c_str(), folder.path("original.qpk").c_str()));
  }

  // Lays out the direction's input afresh and runs it with the faults armed.
  ProgramRun runDirection(const Direction& direction, std::initializer_list<FileFault> faults = {}) {
    ::unlink(folder.path("game.wud").c_str());
    ::unlink(folder.path("game.qpk").c_str());
    writeFile(folder.path(direction.input), inputBytes(direction));
    std::vector<std::string> args = {folder.path(direction.input)};
    if (!direction.verify) args.push_back("-noverify");
    resetFileCalls();
    armFileFaults(faults);
    ProgramRun run = runInProcess(args);
    armFileFaults({});
    return run;
  }

  const Bytes& inputBytes(const Direction& direction) const {
    return direction.input == "game.wud" ? raw : compressed;
  }

  ScratchFolder folder;
  Bytes raw;
  Bytes compressed;
};

TEST_P(FailureInjection, EveryFailingCallIsReportedAndCleanedUp) {
  const Direction& direction = GetParam();
  ProgramRun clean = runDirection(direction);
  ASSERT_EQ(0, clean.status) << clean.output;
  const Bytes expectedOutput = readFile(folder.path(direction.output));
  std::uint64_t calls[static_cast<int>(FileCall::kindCount)];
  for (int kind = 0; kind < static_cast<int>(FileCall::kindCount); ++kind) {
    calls[kind] = countFileCalls(static_cast<FileCall>(kind));
  }

  std::uint64_t covered = 0;
  for (int kind = 0; kind < static_cast<int>(FileCall::kindCount); ++kind) {
    for (std::uint64_t n = 1; n <= calls[kind]; ++n) {
      SCOPED_TRACE(std::string(kCallNames[kind]) + " call " + std::to_string(n));
      int error = static_cast<FileCall>(kind) == FileCall::write ? ENOSPC : EIO;
      ProgramRun run = runDirection(direction, {FileFault{static_cast<FileCall>(kind), n, error}});
      ++covered;

      EXPECT_EQ(inputBytes(direction), readFile(folder.path(direction.input)));
      if (run.status == 0) {
        // Only a fault that cannot touch the result may pass: the output is then exact.
        EXPECT_EQ(expectedOutput, readFile(folder.path(direction.output))) << run.output;
      } else {
        EXPECT_TRUE(reportsFailure(run.output)) << run.output;
        EXPECT_FALSE(fileExists(folder.path(direction.output))) << run.output;
        EXPECT_TRUE(run.status >= 250 && run.status <= 254) << run.status;
      }
    }
  }
  // A failed run whose output cannot be deleted either says so by name.
  ProgramRun undeletable = runDirection(
      direction, {FileFault{FileCall::write, 1, ENOSPC}, FileFault{FileCall::remove, 1, EACCES}});
  EXPECT_EQ(250, undeletable.status);
  EXPECT_NE(std::string::npos, undeletable.output.find("Conversion failed: cannot write the output: No space left on device\n"
                                                       "Unable to delete \"" + folder.path(direction.output) +
                                                       "\": Permission denied\n"))
      << undeletable.output;

  std::string table;
  for (int kind = 0; kind < static_cast<int>(FileCall::kindCount); ++kind) {
    table.append(" ").append(kCallNames[kind]).append("=").append(std::to_string(calls[kind]));
  }
  std::printf("%s: %llu failing calls covered:%s\n", direction.name,
              static_cast<unsigned long long>(covered), table.c_str());
  EXPECT_GT(covered, 10u);
}

void PrintTo(const Direction& direction, std::ostream* out) { *out << direction.name; }

INSTANTIATE_TEST_SUITE_P(
    Runs, FailureInjection,
    ::testing::Values(Direction{"CompressVerified", "game.wud", "game.qpk", true},
                      Direction{"CompressUnverified", "game.wud", "game.qpk", false},
                      Direction{"DecompressVerified", "game.qpk", "game.wud", true},
                      Direction{"DecompressUnverified", "game.qpk", "game.wud", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick::testing
