// Writes past the page cache: every byte lands whatever a write's alignment, reads see them,
// and an unverified compression, which may write that way, writes the same bytes as a
// verified one; the writer goes the faster way, as it times them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "convert/write_way.h"
#include "image/allocation.h"
#include "platform/file.h"
#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {
namespace {

// Stretches written at the given costs each way (seconds per byte): the way each one went.
std::string waysTaken(double throughCost, double pastCost, int stretches) {
  WriteWay way;
  std::string taken;
  for (int i = 0; i < stretches; ++i) {
    taken += way.pastCache ? 'P' : 'T';
    const double cost = way.pastCache ? pastCost : throughCost;
    // In uneven pieces, as chunks store more or fewer blocks.
    for (std::int64_t done = 0; done < kWayStretch;) {
      const std::int64_t piece = std::min<std::int64_t>(kWayStretch - done, (done % 3 + 1) << 18);
      noteWriteTime(&way, piece, cost * static_cast<double>(piece));
      done += piece;
    }
  }
  return taken;
}

TEST(WriteWay, GoesTheFasterWayAndTimesTheOtherNowAndThen) {
  const std::string trials(kStretchesBetweenTrials - 1, 'T');
  const std::string rest(kStretchesBetweenTrials - 1, 'P');
  struct Case {
    double through;
    double past;
    std::string taken;
  };
  const Case cases[] = {
      // Taking pages costs three times the disk: past the cache after one try of each.
      {3.0, 1.0, "TP" + rest + "T" + rest + "T"},
      // The cache's way clearly faster: through it, past only on trial.
      {0.5, 1.0, "TP" + trials + "P" + trials + "P"},
      // Close: the cache's way keeps the disk busy between stretches, so it stays.
      {1.1, 1.0, "TP" + trials + "P" + trials + "P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.through) + " / " + std::to_string(c.past));
    EXPECT_EQ(c.taken, waysTaken(c.through, c.past, static_cast<int>(c.taken.size())));
  }
}

TEST(WriteWay, ChangesWithTheMachine) {
  WriteWay way;
  auto stretch = [&](double cost) {
    const bool past = way.pastCache;
    noteWriteTime(&way, kWayStretch, cost * static_cast<double>(kWayStretch));
    return past;
  };
  EXPECT_FALSE(stretch(1.0));  // through
  EXPECT_TRUE(stretch(2.0));   // trial past: slower
  EXPECT_FALSE(stretch(3.0));  // through, which then slows down...
  EXPECT_TRUE(stretch(2.0));   // ...below the last time past the cache: past
  EXPECT_TRUE(stretch(2.0));
}

#ifndef _WIN32
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Where the scratch folder's file system has no writes past the cache (a tmpfs), or cannot
// tell what its cache holds, there is nothing to see.
bool scratchWritesPastCache(const ScratchFolder& folder) {
  PlatformFile probe;
  FileIdentity identity;
  if (createFileExclusively(folder.path("probe").c_str(), &probe, &identity) != 0) return false;
  AlignedArray<unsigned char> page = allocateArray<unsigned char>(kDirectWriteAlignment);
  bool past = page && openDirectWrites(&probe) == 0 && writeFileAt(probe, page.get(), kDirectWriteAlignment, 0) == 0;
  closeFile(&probe);
  return past && shareInPageCache(folder.path("probe")) >= 0;
}

// Creates name in folder with its writes past the cache open; false where the folder's file
// system has no such writes.
bool createFilePastCache(const ScratchFolder& folder, const std::string& name, PlatformFile* file) {
  if (!scratchWritesPastCache(folder)) return false;
  FileIdentity identity;
  EXPECT_EQ(0, createFileExclusively(folder.path(name).c_str(), file, &identity));
  EXPECT_EQ(0, openDirectWrites(file));
  return true;
}

TEST(DirectWrites, LandEveryByteWhateverTheirAlignment) {
  ScratchFolder folder;
  PlatformFile file;
  if (!createFilePastCache(folder, "out", &file)) GTEST_SKIP() << "this file system writes through its cache only";
  ASSERT_FALSE(HasFailure());
  AlignedArray<unsigned char> source = allocateArray<unsigned char>(4 * kMiB);
  ASSERT_TRUE(source);
  for (std::size_t i = 0; i < 4 * kMiB; ++i) source[i] = static_cast<unsigned char>(i * 7 + i / 4096);
  Bytes expected(4 * kMiB + 777, 0);
  auto write = [&](std::size_t from, std::size_t size, std::int64_t offset) {
    ASSERT_EQ(0, writeFileAt(file, source.get() + from, size, offset)) << offset;
    std::memcpy(expected.data() + offset, source.get() + from, size);
  };
  struct Piece {
    std::size_t from;
    std::size_t size;
    std::int64_t offset;
  };
  const Piece pieces[] = {
      {0, kMiB, 0},                                 // aligned: past the cache
      {100, 5000, std::int64_t{kMiB} + 100},        // unaligned everywhere: through it
      {0, 64 << 10, std::int64_t{kMiB}},            // aligned, over bytes just written through the cache
      {12, 8192, 2 * std::int64_t{kMiB}},           // memory unaligned
      {0, 2 * kMiB + 777, 2 * std::int64_t{kMiB}},  // an unaligned tail at the end of the file
      {4096, 4096, 3 * std::int64_t{kMiB}},         // aligned, over bytes of the write before
  };
  for (const Piece& piece : pieces) write(piece.from, piece.size, piece.offset);
  ASSERT_EQ(0, closeDirectWrites(&file));
  Bytes got(expected.size() + 1);
  ReadOutcome read = readFileAt(file, got.data(), got.size(), 0);
  ASSERT_EQ(0, read.error);
  got.resize(read.count);
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(0, closeFile(&file));
}

TEST(DirectWrites, AlignedWritesTakeNoPagesOfTheCache) {
  ScratchFolder folder;
  PlatformFile file;
  if (!createFilePastCache(folder, "out", &file)) GTEST_SKIP() << "this file system writes through its cache only";
  ASSERT_FALSE(HasFailure());
  AlignedArray<unsigned char> source = allocateArray<unsigned char>(kMiB);
  ASSERT_TRUE(source);
  std::memset(source.get(), 0x5A, kMiB);
  for (std::int64_t offset = 0; offset < 8 * std::int64_t{kMiB}; offset += kMiB) {
    ASSERT_EQ(0, writeFileAt(file, source.get(), kMiB, offset));
  }
  // Closed with the handle for the writes past the cache still open: the close takes both.
  EXPECT_EQ(0, closeFile(&file));
  EXPECT_LT(shareInPageCache(folder.path("out")), 0.01);
  EXPECT_EQ(Bytes(8 * kMiB, 0x5A), readFile(folder.path("out")));
}

// An unverified compression reads each repeated block's first copy from the input, not from
// its own output, which the cache may not hold, and writes its first stretch through the cache
// and its second past it: the file is the one a verified run writes.
TEST(DirectWrites, AnUnverifiedCompressionWritesTheBytesOfAVerifiedOne) {
  ScratchFolder folder;
  if (!scratchWritesPastCache(folder)) GTEST_SKIP() << "this file system writes through its cache only";
  ASSERT_TRUE(writeImageFile(folder.path("game.wud"), discLikeLayout(std::int64_t{80} << 20, 9), false));
  ASSERT_EQ(0, runTarnwick(folder.root, {"game.wud"}).status);
  const Bytes verified = readFile(folder.path("game.qpk"));
  ASSERT_GT(verified.size(), std::size_t{2 * kWayStretch});
  ASSERT_EQ(0, removePath(folder.path("game.qpk")));
  dropFromPageCache(folder.path("game.wud"));
  ProgramRun run = runTarnwick(folder.root, {"game.wud", "-noverify"});
  ASSERT_EQ(0, run.status) << run.output;
  EXPECT_LT(shareInPageCache(folder.path("game.qpk")), 0.9) << "nothing went past the cache";
  EXPECT_TRUE(verified == readFile(folder.path("game.qpk")));
}
#endif

}  // namespace
}  // namespace tarnwick::testing
