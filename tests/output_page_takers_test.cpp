// Taking the pages of an output in memory ahead of its writer.
#include "convert/output_page_takers.h"

#include "convert/expansion_holes.h"
#include "image/compressed_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/test_support.h"

namespace tarnwick::testing {
namespace {

constexpr std::int64_t kPage = 4096;

// Polls for up to ten seconds: the takers run in their own time.
template <typename Condition>
bool becomesTrue(Condition condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

struct CreatedFile {
  explicit CreatedFile(std::string where) : path(std::move(where)) {
    FileIdentity identity;
    created = createFileExclusively(path.c_str(), &file, &identity) == 0;
  }
  ~CreatedFile() {
    if (created) closeFile(&file);
  }
  CreatedFile(const CreatedFile&) = delete;
  CreatedFile& operator=(const CreatedFile&) = delete;
  std::string path;
  PlatformFile file;
  bool created = false;
};

// The writer's pages are taken before it gets there, and the file ends at its last byte with
// nothing held past it, though the takers lengthened it well beyond.
TEST(OutputPageTakers, TheWriterFindsItsPagesTakenAndTheFileEndsAtItsBytes) {
  ScratchFolder folder;
  SmallDisk disk(folder, std::int64_t{256} << 20);
  if (!disk.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
  CreatedFile output(disk.path + "/output");
  ASSERT_TRUE(output.created);
  constexpr std::int64_t kFrom = 32768;
  constexpr std::int64_t kPiece = std::int64_t{1} << 20;
  constexpr std::int64_t kEnd = kFrom + 24 * kPiece + 777;
  OutputPageTakers takers;
  startOutputPageTakers(&takers, output.file, kFrom, kFrom + (std::int64_t{96} << 20));
  ASSERT_TRUE(outputPageTakersStarted(takers));

  Bytes expected(static_cast<std::size_t>(kEnd));
  for (std::size_t i = kFrom; i < expected.size(); ++i) expected[i] = static_cast<unsigned char>(i * 13 + i / 4096);
  for (std::int64_t at = kFrom; at < kEnd; at += kPiece) {
    const auto length = static_cast<std::size_t>(std::min(kPiece, kEnd - at));
    ASSERT_EQ(0, writeFileAt(output.file, expected.data() + at, length, at));
    noteOutputPagesWritten(&takers, at + static_cast<std::int64_t>(length));
    if (at == kFrom) {
      // Pages beyond the first piece are held before anything is written there.
      EXPECT_TRUE(becomesTrue([&] { return bytesHeldBy(output.path) > kPiece + 8 * kPage; }));
    }
  }
  ASSERT_EQ(0, stopOutputPageTakers(&takers, kEnd));
  EXPECT_FALSE(outputPageTakersStarted(takers));
  EXPECT_EQ(expected, readFile(output.path));
  EXPECT_LE(bytesHeldBy(output.path), (kEnd + kPage - 1) / kPage * kPage);
}

// On a disk too small for the reach ahead the takers stop by themselves, and what they took
// goes back with the cut: the writes that follow have the whole disk.
TEST(OutputPageTakers, AFullDiskStopsThemAndTheCutGivesBackWhatTheyTook) {
  ScratchFolder folder;
  SmallDisk disk(folder, std::int64_t{8} << 20);
  if (!disk.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
  CreatedFile output(disk.path + "/output");
  ASSERT_TRUE(output.created);
  OutputPageTakers takers;
  startOutputPageTakers(&takers, output.file, 0, std::int64_t{64} << 20);
  ASSERT_TRUE(outputPageTakersStarted(takers));
  EXPECT_TRUE(becomesTrue([&] {
    std::lock_guard lock(takers.mutex);
    return takers.stopping;
  }));
  EXPECT_GT(bytesHeldBy(output.path), std::int64_t{4} << 20);
  ASSERT_EQ(0, stopOutputPageTakers(&takers, 0));
  EXPECT_EQ(0, fileLength(output.path));
  EXPECT_EQ(0, bytesHeldBy(output.path));
  const Bytes all(std::size_t{7} << 20, 0x5A);
  EXPECT_EQ(0, writeFileAt(output.file, all.data(), all.size(), 0));
}

// Off a file system in memory nothing is started, and nothing of the file changes.
TEST(OutputPageTakers, NothingStartsForAFileOnTheDisk) {
  ScratchFolder folder;
  CreatedFile output(folder.path("output"));
  ASSERT_TRUE(output.created);
  if (fileLivesInMemory(output.file)) GTEST_SKIP() << "the scratch folder is in memory";
  OutputPageTakers takers;
  startOutputPageTakers(&takers, output.file, 0, std::int64_t{64} << 20);
  EXPECT_FALSE(outputPageTakersStarted(takers));
  EXPECT_EQ(0, stopOutputPageTakers(&takers, 0));
  EXPECT_EQ(0, fileLength(output.path));
}

// What an expansion's takers take of its output as its writer goes: the blocks that hold data
// as far as they can tell, never one the writer will leave a hole once it has met the zero
// block, and only the first occurrence of a stored block ahead of what the writer has met.
TEST(OutputPageTakers, AnExpansionsTakersTakeTheBlocksTheyKnowHoldData) {
  constexpr std::int64_t kBlock = kWriterBlockSize;
  // Stored blocks in the order they first occur; 2 is the zero block.
  const std::vector<std::uint32_t> map = {0, 1, 0, 2, 2, 3, 1, 2, 4, 3};
  struct Case {
    const char* name;
    std::uint32_t metBlocks;  // the writer has met the blocks before this one
    bool zeroMet;
    std::int64_t partStart;  // logical offset of the file
    std::int64_t begin, end;  // in the file
    std::vector<TakenRun> expected;
  };
  const std::vector<Case> cases = {
      // Nothing met: each stored block's first occurrence, and nothing else.
      {"nothing met", 0, false, 0, 0, 10 * kBlock,
       {{0, 2 * kBlock}, {3 * kBlock, 4 * kBlock}, {5 * kBlock, 6 * kBlock}, {8 * kBlock, 9 * kBlock}}},
      // The blocks met are known to hold data, and so are their repeats ahead.
      {"first two met", 2, false, 0, 2 * kBlock, 10 * kBlock,
       {{2 * kBlock, 4 * kBlock}, {5 * kBlock, 7 * kBlock}, {8 * kBlock, 9 * kBlock}}},
      // Once the zero block is known, every other block holds data.
      {"zero met", 4, true, 0, 4 * kBlock, 10 * kBlock, {{5 * kBlock, 7 * kBlock}, {8 * kBlock, 10 * kBlock}}},
      // A file that starts within a block, and a step that ends within one.
      {"a later part", 4, true, 5 * kBlock + 100, 0, 3 * kBlock,
       {{0, 2 * kBlock - 100}, {3 * kBlock - 100, 3 * kBlock}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpansionHoles holes;
    holes.sectorMap = map.data();
    holes.blockCount = static_cast<std::uint32_t>(map.size());
    holes.partStart = c.partStart;
    if (c.zeroMet) {
      EXPECT_TRUE(noteZeroBlock(&holes, 3));
    }
    EXPECT_FALSE(c.zeroMet && noteZeroBlock(&holes, 4));  // only the first counts
    noteBlocksMet(&holes, c.metBlocks);
    const OutputHoles view = takerViewOf(&holes);
    TakenRun runs[kMaxTakenRuns];
    const int count = view.runsToTake(view.context, c.begin, c.end, runs);
    ASSERT_EQ(c.expected.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(c.expected[i].begin, runs[i].begin) << i;
      EXPECT_EQ(c.expected[i].end, runs[i].end) << i;
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing
