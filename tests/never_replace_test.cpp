// An output gets its name only where the name is still free, and only the file the run wrote
// gets it: a file that takes the name while the run works is never replaced, nor is a file
// that took the place of the run's own, whichever way the run names its outputs (an unnamed
// file linked; a temporary name renamed, linked, or renamed over a claim of the name, as on
// FAT32, exFAT, network shares and FUSE file systems).
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "image/disc_image.h"
#include "platform/file_faults.h"
#include "tarnwick/tarnwick.h"
#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {
namespace {

struct NamingMode {
  const char* name;
  bool temporaryNames;
  NamingWay way;
};
void PrintTo(const NamingMode& mode, std::ostream* out) { *out << mode.name; }

// What another program does in the instant before the run names an output: it writes a file
// of its own under that name.
struct NameTaker {
  std::string path;
  Bytes bytes = Bytes(1000, 0x5A);
};
void takeName(void* context) {
  auto* taker = static_cast<NameTaker*>(context);
  writeFile(taker->path, taker->bytes);
}

// From the next call on, the call of that kind numbered number first runs before(context), as
// another program acting in that instant would.
void actBefore(FileCall call, std::uint64_t number, void (*before)(void*), void* context) {
  FileFault fault;
  fault.call = call;
  fault.failingCall = number;
  fault.before = before;
  fault.context = context;
  resetFileCalls();
  armFileFault(fault);
}

class NeverReplace : public ::testing::TestWithParam<NamingMode> {
 protected:
  void SetUp() override {
    useTemporaryNamesForTesting(GetParam().temporaryNames);
    useNamingWayForTesting(GetParam().way);
    resetFileCalls();
  }
  void TearDown() override {
    resetFileCalls();
    useNamingWayForTesting(NamingWay::best);
    useTemporaryNamesForTesting(false);
  }
  ScratchFolder folder;
};

struct TakenName {
  const char* name;
  std::vector<std::string> options;  // after the input
  std::string input;
  std::string taken;        // the output whose name is taken
  std::uint64_t namingCall;  // the naming call before which it is taken
  std::vector<std::string> removed;  // outputs the run must not leave behind
};

TEST_P(NeverReplace, ANameTakenWhileTheRunWorksIsNeverReplaced) {
  // Just over one part of 2 GiB, nearly all holes, so a split gives two parts.
  const std::int64_t part = std::int64_t{1} << 31;
  ImageLayout layout = {{RegionKind::random, 3 * 32768, 1, 0}, {RegionKind::zeros, part - 3 * 32768, 0, 0},
                        {RegionKind::random, 5000, 2, 0}};
  ASSERT_TRUE(writeImageFile(folder.path("game.wud"), layout, true));
  ASSERT_EQ(0, runInProcess({folder.path("game.wud"), "-noverify"}).status);
  ASSERT_EQ(0, movePath(folder.path("game.qpk"), folder.path("disc.qpk")));
  // The parts are named from the last to the first: the second naming call is part 1's.
  const std::vector<TakenName> cases = {
      {"compressed", {}, "game.wud", "game.qpk", 1, {}},
      {"compressed, unverified", {"-noverify"}, "game.wud", "game.qpk", 1, {}},
      {"expanded", {}, "disc.qpk", "disc.wud", 1, {}},
      {"first part", {"-split"}, "disc.qpk", "disc_part1.wud", 2, {"disc_part2.wud"}},
      {"last part", {"-split", "-noverify"}, "disc.qpk", "disc_part2.wud", 1, {"disc_part1.wud"}},
      {"written record", {"-record", "-noverify"}, "game.wud", "game.txt", 2, {}},
  };
  for (const TakenName& c : cases) {
    SCOPED_TRACE(c.name);
    NameTaker taker{folder.path(c.taken)};
    actBefore(FileCall::name, c.namingCall, takeName, &taker);
    std::vector<std::string> args = {folder.path(c.input)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProgramRun run = runInProcess(args);
    resetFileCalls();
    EXPECT_EQ(252, run.status) << run.output;
    const std::string end = "Output file \"" + taker.path + "\" already exists.\n";
    ASSERT_GE(run.output.size(), end.size()) << run.output;
    EXPECT_EQ(end, run.output.substr(run.output.size() - end.size())) << run.output;
    EXPECT_EQ(taker.bytes, readFile(taker.path)) << "the file that took the name was replaced";
    for (const std::string& output : c.removed) EXPECT_FALSE(fileExists(folder.path(output))) << output;
    EXPECT_EQ(std::vector<std::string>{}, unfinishedOutputsIn(folder.root));
    ASSERT_EQ(0, removePath(taker.path));
    // The record's run keeps the image it converted: the name taken was the record's.
    if (c.taken == "game.txt") {
      ASSERT_EQ(0, removePath(folder.path("game.qpk")));
    }
  }
}

// Another program replaces the file under the run's temporary name: the run names neither, says
// which file it left alone, and ends as for a name taken.
struct FileSwapper {
  std::string folder;
  Bytes bytes = Bytes(8, 0x33);
  std::string temporaryPath;
};
void swapTemporaryFile(void* context) {
  auto* swapper = static_cast<FileSwapper*>(context);
  std::vector<std::string> unfinished = unfinishedOutputsIn(swapper->folder);
  if (unfinished.size() != 1) return;
  swapper->temporaryPath = swapper->folder + "/" + unfinished.front();
  movePath(swapper->temporaryPath, swapper->folder + "/moved-away");
  writeFile(swapper->temporaryPath, swapper->bytes);
}

// Before its checks the swap is found and nothing is named; in the instant of the naming call
// itself (a rename or link by path names whatever lies there), the other program's file gets
// the name: the run says so and touches nothing of it, its temporary name included.
TEST_P(NeverReplace, OnlyTheFileTheRunWroteGetsTheName) {
  if (!GetParam().temporaryNames) GTEST_SKIP() << "an unnamed file is reached through the run's own descriptor";
  ASSERT_TRUE(writeImageFile(folder.path("game.wud"), {{RegionKind::random, 5 * 32768, 1, 0}}, false));
  const std::string output = folder.path("game.qpk");
  for (FileCall instant : {FileCall::name, FileCall::nameByPath}) {
    for (bool verify : {false, true}) {
      const bool atTheCall = instant == FileCall::nameByPath;
      SCOPED_TRACE(std::string(atTheCall ? "at the naming call, " : "before the checks, ") +
                   (verify ? "verified" : "unverified"));
      FileSwapper swapper{folder.root, Bytes(8, 0x33), ""};
      actBefore(instant, 1, swapTemporaryFile, &swapper);
      std::vector<std::string> args = {folder.path("game.wud")};
      if (!verify) args.push_back("-noverify");
      ProgramRun run = runInProcess(args);
      resetFileCalls();
      ASSERT_FALSE(swapper.temporaryPath.empty()) << run.output;
      EXPECT_EQ(252, run.status) << run.output;
      const std::string end =
          "\"" + swapper.temporaryPath + "\" was moved or replaced since this run created it; it was not deleted.\n";
      ASSERT_GE(run.output.size(), end.size()) << run.output;
      EXPECT_EQ(end, run.output.substr(run.output.size() - end.size())) << run.output;
      EXPECT_EQ(std::string::npos, run.output.find("Validation successful")) << run.output;
      EXPECT_TRUE(fileExists(folder.path("moved-away")));
      if (!atTheCall) {
        EXPECT_FALSE(fileExists(output));
        EXPECT_EQ(swapper.bytes, readFile(swapper.temporaryPath));
      } else {
        EXPECT_NE(std::string::npos, run.output.find("\"" + output + "\" names a file this run did not write: another "
                                                     "program put it in the output's place as it was named. It was "
                                                     "left alone.\n"))
            << run.output;
        EXPECT_EQ(swapper.bytes, readFile(output));
        // A link gave the other file a second name; its first one is left as well. (Windows
        // has one way of naming: a move.)
#ifndef _WIN32
        if (GetParam().way == NamingWay::linkThenUnlink) {
          EXPECT_EQ(swapper.bytes, readFile(swapper.temporaryPath));
        }
#endif
        ASSERT_EQ(0, removePath(output));
      }
      removePath(swapper.temporaryPath);
      ASSERT_EQ(0, removePath(folder.path("moved-away")));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Names, NeverReplace,
                         ::testing::Values(NamingMode{"Unnamed", false, NamingWay::best},
                                           NamingMode{"TemporaryName", true, NamingWay::best},
                                           NamingMode{"TemporaryNameLinked", true, NamingWay::linkThenUnlink},
                                           NamingMode{"TemporaryNameOverAClaim", true, NamingWay::claimThenRename}),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed run removes its temporary file only under a name of its own: a file another
// program swaps in under the temporary name after the run's check is moved back, never
// removed.
TEST_P(NeverReplace, AFileSwappedInAtTheRemovalIsNeverRemoved) {
  if (!GetParam().temporaryNames) GTEST_SKIP() << "an unnamed file has no name to remove";
  ASSERT_TRUE(writeImageFile(folder.path("game.wud"), {{RegionKind::random, 5 * 32768, 1, 0}}, false));
  FileSwapper swapper{folder.root, Bytes(8, 0x33), ""};
  resetFileCalls();
  armFileFaults({FileFault{FileCall::write, 2, ENOSPC}, FileFault{FileCall::nameByPath, 1, 0, 0, swapTemporaryFile, &swapper}});
  ProgramRun run = runInProcess({folder.path("game.wud"), "-noverify"});
  resetFileCalls();
  ASSERT_FALSE(swapper.temporaryPath.empty()) << run.output;
  EXPECT_EQ(250, run.status) << run.output;
  EXPECT_NE(std::string::npos,
            run.output.find("\"" + swapper.temporaryPath + "\" was moved or replaced since this run created it; it was "
                            "not deleted.\n"))
      << run.output;
  EXPECT_EQ(swapper.bytes, readFile(swapper.temporaryPath)) << "the file swapped in was removed";
  EXPECT_TRUE(fileExists(folder.path("moved-away")));
  EXPECT_FALSE(fileExists(folder.path("game.qpk")));
  // Nothing else is left: neither the run's own name nor another temporary one.
  EXPECT_EQ(std::vector<std::string>{swapper.temporaryPath.substr(folder.root.size() + 1)}, unfinishedOutputsIn(folder.root));
}

// A small image to compress under a temporary name, each way of naming forced in turn;
// whatever a test forces is undone after it, however it ends.
class NamingWays : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has one way of naming";
#endif
    ASSERT_TRUE(writeImageFile(wud, {{RegionKind::random, 5 * 32768, 1, 0}}, false));
    useTemporaryNamesForTesting(true);
  }
  void TearDown() override {
    resetFileCalls();
    useNamingWayForTesting(NamingWay::best);
    useTemporaryNamesForTesting(false);
  }
  ScratchFolder folder;
  const std::string wud = folder.path("game.wud");
};

// A file system that answers a way of naming with "not permitted" (as FUSE and network file
// systems do for one they have not got) is named the next way; one that refuses every way
// fails the run, leaving nothing.
TEST_F(NamingWays, EachRefusedWayFallsThroughToTheNext) {
  struct Case {
    const char* name;
    int refusedCalls;  // the first this many naming calls answer EPERM: rename, link, claim
    int status;
  };
  for (const Case& c : {Case{"no non-replacing rename", 1, 0}, Case{"no link either", 2, 0},
                        Case{"no way at all", 3, 250}}) {
    SCOPED_TRACE(c.name);
    auto refusedAt = [&](std::uint64_t call) {
      return call <= static_cast<std::uint64_t>(c.refusedCalls) ? FileFault{FileCall::nameByPath, call, EPERM} : FileFault{};
    };
    resetFileCalls();
    armFileFaults({refusedAt(1), refusedAt(2), refusedAt(3)});
    ProgramRun run = runInProcess({wud, "-noverify"});
    resetFileCalls();
    EXPECT_EQ(c.status, run.status) << run.output;
    if (c.status == 0) {
      OwnedDiscImage named(openDiscImage(folder.path("game.qpk").c_str()));
      EXPECT_TRUE(named);
      ASSERT_EQ(0, removePath(folder.path("game.qpk")));
    } else {
      EXPECT_NE(std::string::npos, run.output.find("cannot name the output: Operation not permitted")) << run.output;
      EXPECT_FALSE(fileExists(folder.path("game.qpk")));
    }
    EXPECT_EQ(std::vector<std::string>{}, unfinishedOutputsIn(folder.root));
  }
}

// Where the name is claimed first, a file another program puts over the claim before the
// rename is found by the claim's last check: it keeps the name, and the run ends as for a
// name taken.
TEST_F(NamingWays, AFileOverTheClaimIsNeverReplaced) {
  useNamingWayForTesting(NamingWay::claimThenRename);
  NameTaker taker{folder.path("game.qpk")};
  // The claim's create is the first naming call; its rename the second.
  // Written beside and moved over it, as the claim's inode number is still taken then.
  auto replaceTheClaim = [](void* context) {
    auto* over = static_cast<NameTaker*>(context);
    writeFile(over->path + ".other", over->bytes);
    movePath(over->path + ".other", over->path);
  };
  actBefore(FileCall::nameByPath, 2, replaceTheClaim, &taker);
  ProgramRun run = runInProcess({wud});
  resetFileCalls();
  EXPECT_EQ(252, run.status) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Output file \"" + taker.path + "\" already exists.\n")) << run.output;
  EXPECT_EQ(taker.bytes, readFile(taker.path)) << "the file over the claim was replaced";
  EXPECT_EQ(std::vector<std::string>{}, unfinishedOutputsIn(folder.root));
}

// game.qpk of just over one part of 2 GiB, nearly all holes, so a split gives two parts.
bool compressTwoPartImage(const ScratchFolder& folder) {
  const std::int64_t part = std::int64_t{1} << 31;
  ImageLayout layout = {{RegionKind::random, 3 * 32768, 1, 0}, {RegionKind::zeros, part - 3 * 32768, 0, 0},
                        {RegionKind::random, 5000, 2, 0}};
  return writeImageFile(folder.path("game.wud"), layout, true) &&
         runInProcess({folder.path("game.wud"), "-noverify"}).status == 0;
}

// A file appears beside a set that would spoil it: a part after the last while the set is
// written (found by the check before naming), or another spelling of part 1 while part 2 is
// being named (found by the check once every part is named, as the reader will ask).
// Whichever door the expansion came through, no part keeps its name, nothing of the run is
// left and the file that appeared is left alone.
TEST(PartSetNames, AFileThatWouldSpoilTheSetStopsItsNaming) {
  ScratchFolder folder;
  const std::string qpk = folder.path("game.qpk");
  ASSERT_TRUE(compressTwoPartImage(folder));
  struct Case {
    const char* name;
    std::string appearing;
    FileCall instant;  // the first call of this kind; the parts are named from the last
    std::string words;
  };
  const std::string joiner = folder.path("game_part3.wud");
  const std::string variant = folder.path("GAME_PART1.wud");
  std::vector<Case> cases = {
      {"a part after the last, while written", joiner, FileCall::write,
       "\"" + joiner + "\" would join the parts of this set; move it away first.\n"},
  };
#ifndef _WIN32  // where names that differ in letter case alone are two names
  cases.push_back({"part 1 spelled another way, while named", variant, FileCall::name,
                   "Output file \"" + variant + "\" already exists.\n"});
#endif
  for (const Case& c : cases) {
    const std::vector<std::pair<const char*, std::function<int()>>> doors = {
        {"the tool",
         [&] {
           ProgramRun run = runInProcess({qpk, "-split", "-noverify"});
           EXPECT_NE(std::string::npos, run.output.find(c.words)) << run.output;
           return run.status;
         }},
        {"the C interface",
         [&] { return tarnwick_expand_to_parts(qpk.c_str(), folder.path("game_part1.wud").c_str(), nullptr, nullptr); }},
    };
    for (const auto& [door, expand] : doors) {
      SCOPED_TRACE(std::string(c.name) + ", " + door);
      NameTaker taker{c.appearing};
      actBefore(c.instant, 1, takeName, &taker);
      const int status = expand();
      resetFileCalls();
      EXPECT_TRUE(status == 252 || status == EEXIST) << status;
      EXPECT_EQ(taker.bytes, readFile(c.appearing)) << "the file that appeared was touched";
      EXPECT_FALSE(fileExists(folder.path("game_part1.wud")));
      EXPECT_FALSE(fileExists(folder.path("game_part2.wud")));
      EXPECT_EQ(std::vector<std::string>{}, unfinishedOutputsIn(folder.root));
      ASSERT_EQ(0, removePath(c.appearing));
    }
  }
}

// A plain expansion to a name that reads as a set's first part ("x_part1.wud") is checked as a
// set of one part: a part 2 beside it, there from the start or appearing while it is written,
// would join it when it is read, so nothing gets the name; alone, it is an ordinary file.
TEST(PartSetNames, APlainExpansionNamedAsAFirstPartIsCheckedAsOne) {
  ScratchFolder folder;
  const std::string wud = folder.path("x_part1.wud");
  ASSERT_TRUE(writeImageFile(wud, discLikeLayout(3 * 1024 * 1024 + 11, 5), true));
  const Bytes image = readFile(wud);
  ASSERT_EQ(0, runInProcess({wud, "-noverify"}).status);
  ASSERT_EQ(0, removePath(wud));
  const std::string qpk = folder.path("x_part1.qpk");
  const std::string joiner = folder.path("X_PART2.wud");
  const std::string clash = "\"" + joiner + "\" would join the parts of this set; move it away first.\n";
  const std::vector<std::pair<const char*, std::function<int()>>> doors = {
      {"the tool",
       [&] {
         ProgramRun run = runInProcess({qpk});
         if (run.status == 252) {
           EXPECT_NE(std::string::npos, run.output.find(clash)) << run.output;
         }
         return run.status;
       }},
      {"the C interface", [&] { return tarnwick_expand(qpk.c_str(), wud.c_str(), nullptr, nullptr); }},
  };
  for (const auto& [door, expand] : doors) {
    for (bool midRun : {false, true}) {
      SCOPED_TRACE(std::string(door) + (midRun ? ", appearing while it is written" : ", there from the start"));
      NameTaker taker{joiner};
      resetFileCalls();
      if (midRun) {
        actBefore(FileCall::write, 1, takeName, &taker);
      } else {
        takeName(&taker);
      }
      const int status = expand();
      resetFileCalls();
      EXPECT_TRUE(status == 252 || status == EEXIST) << status;
      EXPECT_EQ(taker.bytes, readFile(joiner)) << "the file that appeared was touched";
      EXPECT_FALSE(fileExists(wud));
      EXPECT_EQ(std::vector<std::string>{}, unfinishedOutputsIn(folder.root));
      ASSERT_EQ(0, removePath(joiner));
    }
    SCOPED_TRACE(std::string(door) + ", alone");
    EXPECT_EQ(0, expand());
    EXPECT_EQ(image, readFile(wud));
    ASSERT_EQ(0, removePath(wud));
  }
}

}  // namespace
}  // namespace tarnwick::testing
