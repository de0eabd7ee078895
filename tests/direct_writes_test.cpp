// Writes past the page cache: every byte lands whatever a write's alignment, and reads see them.
#include <gtest/gtest.h>

#include <cstring>

#include "image/allocation.h"
#include "platform/file.h"
#include "tests/test_support.h"

namespace tarnwick::testing {
namespace {

#ifndef _WIN32
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Where the scratch folder's file system has no writes past the cache (a tmpfs), or cannot
// tell what its cache holds, there is nothing to see.
bool scratchWritesPastCache(const ScratchFolder& folder) {
  PlatformFile probe;
  FileIdentity identity;
  if (createFileExclusively(folder.path("probe").c_str(), &probe, &identity) != 0) return false;
  AlignedArray<unsigned char> page = allocateArray<unsigned char>(kDirectWriteAlignment);
  bool past = page && openDirectWrites(&probe) == 0 &&
              writeFileAt(probe, page.get(), kDirectWriteAlignment, 0) == 0;
  closeFile(&probe);
  return past && shareInPageCache(folder.path("probe")) >= 0;
}

TEST(DirectWrites, LandEveryByteWhateverTheirAlignment) {
  ScratchFolder folder;
  if (!scratchWritesPastCache(folder)) GTEST_SKIP() << "this file system writes through its cache only";
  const std::string path = folder.path("out");
  PlatformFile file;
  FileIdentity identity;
  ASSERT_EQ(0, createFileExclusively(path.c_str(), &file, &identity));
  ASSERT_EQ(0, openDirectWrites(&file));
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
      {0, kMiB, 0},                          // aligned: past the cache
      {100, 5000, std::int64_t{kMiB} + 100},   // unaligned everywhere: through it
      {0, 64 << 10, std::int64_t{kMiB}},       // aligned, over bytes just written through the cache
      {12, 8192, 2 * std::int64_t{kMiB}},      // memory unaligned
      {0, 2 * kMiB + 777, 2 * std::int64_t{kMiB}},  // an unaligned tail at the end of the file
      {4096, 4096, 3 * std::int64_t{kMiB}},    // aligned, over bytes of the write before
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
  if (!scratchWritesPastCache(folder)) GTEST_SKIP() << "this file system writes through its cache only";
  const std::string path = folder.path("out");
  PlatformFile file;
  FileIdentity identity;
  ASSERT_EQ(0, createFileExclusively(path.c_str(), &file, &identity));
  ASSERT_EQ(0, openDirectWrites(&file));
  AlignedArray<unsigned char> source = allocateArray<unsigned char>(kMiB);
  ASSERT_TRUE(source);
  std::memset(source.get(), 0x5A, kMiB);
  for (std::int64_t offset = 0; offset < 8 * std::int64_t{kMiB}; offset += kMiB) {
    ASSERT_EQ(0, writeFileAt(file, source.get(), kMiB, offset));
  }
  // Closed with the handle for the writes past the cache still open: the close takes both.
  EXPECT_EQ(0, closeFile(&file));
  EXPECT_LT(shareInPageCache(path), 0.01);
  EXPECT_EQ(Bytes(8 * kMiB, 0x5A), readFile(path));
}

#endif

}  // namespace
}  // namespace tarnwick::testing
