// Every file call of a small run made to fail in turn: the run must say so in the system's
// words, end with a failure status, keep no output and leave the input as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>
#include <set>

#include "image/conversion_gate.h"
#include "platform/file_faults.h"
#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {
namespace {

const char* kCallNames[] = {"open", "read", "write", "seek", "sync", "close", "remove", "name", "nameByPath"};
static_assert(std::size(kCallNames) == static_cast<std::size_t>(FileCall::kindCount));

struct Direction {
  const char* name;
  std::string input;   // file name in the scratch folder
  std::string output;  // the name the run derives
  bool verify;
};

// One way a faulted run may end. The calls of a kind happen in the order of the run's
// phases, so as the failing call moves on, the phase never goes back.
struct Ending {
  int phase;
  std::string words;  // printed somewhere in the run; empty for a run that must succeed
  int status;         // as a shell sees it
};

std::vector<Ending> endingsFor(FileCall kind, const std::string& input, const std::string& output, bool verify) {
  const std::string openInput = "Unable to open input file \"" + input + "\"\n";
  auto unverified = [](const std::string& what, const std::string& path) {
    return "Unable to verify: cannot " + what + " \"" + path + "\": Input/output error\n";
  };
  std::vector<Ending> endings;
  switch (kind) {
    case FileCall::open:
      endings = {{0, openInput, 254}, {1, "Unable to create output file\n", 253}};
      if (verify) endings.insert(endings.end(), {{2, unverified("open", input), 250}, {3, unverified("open", output), 250}});
      break;
    case FileCall::seek:
      endings = {{0, openInput, 254}};
      if (verify) endings.insert(endings.end(), {{1, unverified("open", input), 250}, {2, unverified("open", output), 250}});
      break;
    case FileCall::read:
      // A compression that reads its input once confirms repeated blocks by
      // reading back the output.
      endings = {{0, openInput, 254},
                 {1, "Conversion failed: cannot read the input: Input/output error\n", 250},
                 {1, "Conversion failed: cannot write the output: Input/output error\n", 250}};
      if (verify) {
        endings.insert(endings.end(), {{2, unverified("open", input), 250}, {3, unverified("open", output), 250},
                                       {4, unverified("read", input), 250}, {4, unverified("read", output), 250}});
      }
      break;
    case FileCall::write:
      endings = {{0, "Conversion failed: cannot write the output: No space left on device\n", 250}};
      break;
    case FileCall::sync:
      endings = {{0, "Conversion failed: cannot write the output: Input/output error\n", 250}};
      break;
    case FileCall::close:
      endings = {{0, "Conversion failed: cannot close the output: Input/output error\n", 250}};
      if (verify) endings.insert(endings.end(), {{1, unverified("close", input), 250}, {2, unverified("close", output), 250}});
      // The input is closed last, when everything is decided.
      endings.push_back({3, "", 0});
      break;
    case FileCall::name:
    case FileCall::nameByPath:
      endings = {{0, "Conversion failed: cannot name the output: Input/output error\n", 250}};
      break;
    case FileCall::remove:
    case FileCall::kindCount:
      break;
  }
  return endings;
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
    ASSERT_EQ(0, movePath(folder.path("game.wud"), folder.path("original.wud")));
    ASSERT_EQ(0, movePath(folder.path("game.qpk"), folder.path("original.qpk")));
  }

  // Lays out the direction's input afresh and runs it with the faults armed.
  ProgramRun runDirection(const Direction& direction, std::initializer_list<FileFault> faults = {}) {
    removePath(folder.path("game.wud"));
    removePath(folder.path("game.qpk"));
    writeFile(folder.path(direction.input), inputBytes(direction));
    std::vector<std::string> args = {folder.path(direction.input)};
    if (!direction.verify) args.push_back("-noverify");
    resetFileCalls();
    armFileFaults(faults);
    // The phases follow one another only when the verification starts after the conversion.
    allowVerifyingBehindConversionForTesting(false);
    ProgramRun run = runInProcess(args);
    allowVerifyingBehindConversionForTesting(true);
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
  const std::string input = folder.path(direction.input);
  const std::string output = folder.path(direction.output);
  ProgramRun clean = runDirection(direction);
  ASSERT_EQ(0, clean.status) << clean.output;
  const Bytes expectedOutput = readFile(output);
  std::uint64_t calls[static_cast<int>(FileCall::kindCount)];
  for (int kind = 0; kind < static_cast<int>(FileCall::kindCount); ++kind) {
    calls[kind] = countFileCalls(static_cast<FileCall>(kind));
  }
  EXPECT_EQ(0u, calls[static_cast<int>(FileCall::remove)]);  // a good run removes nothing

  std::uint64_t covered = 0;
  for (int kind = 0; kind < static_cast<int>(FileCall::kindCount); ++kind) {
    const auto call = static_cast<FileCall>(kind);
    const std::vector<Ending> endings = endingsFor(call, input, output, direction.verify);
    int lastPhase = 0;
    std::set<int> phasesSeen;
    for (std::uint64_t n = 1; n <= calls[kind]; ++n) {
      SCOPED_TRACE(std::string(kCallNames[kind]) + " call " + std::to_string(n));
      int error = call == FileCall::write ? ENOSPC : EIO;
      ProgramRun run = runDirection(direction, {FileFault{call, n, error}});
      ++covered;
      EXPECT_EQ(inputBytes(direction), readFile(input));

      const Ending* ending = nullptr;
      for (const Ending& candidate : endings) {
        bool printed = candidate.words.empty() ? run.output == clean.output
                                               : run.output.find(candidate.words) != std::string::npos;
        if (printed && candidate.status == run.status && candidate.phase >= lastPhase) {
          ending = &candidate;
          break;
        }
      }
      ASSERT_NE(nullptr, ending) << "status " << run.status << ":\n" << run.output;
      lastPhase = ending->phase;
      phasesSeen.insert(ending->phase);
      if (run.status == 0) {
        EXPECT_EQ(expectedOutput, readFile(output));
      } else {
        EXPECT_FALSE(fileExists(output)) << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("Validation successful")) << run.output;
      }
    }
    // Every phase of the run that makes calls of this kind was reached.
    std::set<int> phases;
    for (const Ending& ending : endings) phases.insert(ending.phase);
    EXPECT_EQ(phases, phasesSeen) << kCallNames[kind];
  }

  // A failed run whose output lies under a temporary name that cannot be deleted (the
  // identity check or the removal itself fails) says so by name.
  useTemporaryNamesForTesting(true);
  ProgramRun undeletable = runDirection(
      direction, {FileFault{FileCall::write, 1, ENOSPC}, FileFault{FileCall::remove, 1, EACCES}});
  useTemporaryNamesForTesting(false);
  EXPECT_EQ(250, undeletable.status);
  EXPECT_NE(std::string::npos, undeletable.output.find("Conversion failed: cannot write the output: No space left on device\n"
                                                       "Unable to delete \"" + output + ".unfinished-"))
      << undeletable.output;
  EXPECT_NE(std::string::npos, undeletable.output.find("\": Permission denied\n")) << undeletable.output;

  std::string table;
  for (int kind = 0; kind < static_cast<int>(FileCall::kindCount); ++kind) {
    table.append(" ").append(kCallNames[kind]).append("=").append(std::to_string(calls[kind]));
  }
  std::printf("%s: %llu failing calls covered:%s\n", direction.name,
              static_cast<unsigned long long>(covered), table.c_str());
  EXPECT_GT(covered, 10u);
}

// Verification reads the output while the output's commit (its syncs, a compressed image's
// header and the close) is still under way. A commit that fails must leave the run saying
// exactly what the same run without verification says: nothing of the verification.
TEST_P(FailureInjection, AFailedCommitSilencesTheVerification) {
  const Direction& verified = GetParam();
  if (!verified.verify) GTEST_SKIP() << "only a verified run overlaps its commit";
  Direction unverified = verified;
  unverified.verify = false;
  ASSERT_EQ(0, runDirection(unverified).status);
  // The last sync is the folder's, once the verified output has its name.
  const std::uint64_t syncs = countFileCalls(FileCall::sync) - 1;
  const std::uint64_t writes = countFileCalls(FileCall::write);
  std::vector<FileFault> faults;
  for (std::uint64_t n = 1; n <= syncs; ++n) faults.push_back({FileCall::sync, n, EIO});
  faults.push_back({FileCall::write, writes, ENOSPC});  // the header, when compressing
  faults.push_back({FileCall::close, 1, EIO});          // the output, once committed
  for (const FileFault& fault : faults) {
    SCOPED_TRACE(std::string(kCallNames[static_cast<int>(fault.call)]) + " call " + std::to_string(fault.failingCall));
    ProgramRun without = runDirection(unverified, {fault});
    ProgramRun with = runDirection(verified, {fault});
    EXPECT_EQ(250, without.status);
    EXPECT_EQ(250, with.status);
    EXPECT_EQ(without.output, with.output);
    EXPECT_FALSE(fileExists(folder.path(verified.output)));
  }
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
