// Verification: which message wins, what is printed, and that differences anywhere are found.
#include "verify/image_comparison.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {
namespace {

struct Verification {
  bool same = false;
  std::string printed;
};

Verification verify(const std::string& first, const std::string& second) {
  Verification result;
  result.printed = captureOutput([&] { result.same = verifyImages(first.c_str(), second.c_str()); });
  return result;
}

TEST(ImageComparison, EmptyCompressedImagesAreEqual) {
  ScratchFolder folder;
  CraftedImage empty;
  writeFile(folder.path("a.qpk"), buildCompressedImage(empty));
  writeFile(folder.path("b.qpk"), buildCompressedImage(empty));
  Verification result = verify(folder.path("a.qpk"), folder.path("b.qpk"));
  EXPECT_TRUE(result.same);
  EXPECT_EQ("Checking for errors...\n0%\r\n", result.printed);
}

// A raw image against a hand-made compressed form of it: sizes 3 blocks (one chunk) and a
// size whose last chunk is short; the chunk boundaries cut through blocks.
TEST(ImageComparison, RawAndCompressedFormsCompareEqual) {
  ScratchFolder folder;
  const std::uint32_t block = 32768;
  std::vector<std::uint32_t> blocks = {0, 1, 0};
  for (int i = 0; i < 60; ++i) blocks.push_back(static_cast<std::uint32_t>(i % 5));
  CraftedImage crafted;
  crafted.uncompressedSize = std::int64_t{block} * static_cast<std::int64_t>(blocks.size()) - 100;
  crafted.sectorMap = blocks;
  for (std::uint32_t k = 0; k < 5; ++k) crafted.storedBlocks.push_back(numberedBlock(k, block));
  Bytes raw;
  for (std::uint32_t k : blocks) raw.insert(raw.end(), crafted.storedBlocks[k].begin(), crafted.storedBlocks[k].end());
  raw.resize(static_cast<std::size_t>(crafted.uncompressedSize));
  writeFile(folder.path("game.wud"), raw);
  writeFile(folder.path("game.qpk"), buildCompressedImage(crafted));
  Verification result = verify(folder.path("game.wud"), folder.path("game.qpk"));
  EXPECT_TRUE(result.same);
  EXPECT_EQ("Checking for errors...\n0%\r50.7%   \r100.0%   \r\n", result.printed);

  // The very last byte differs: found although the last chunk is short.
  raw.back() ^= 1;
  writeFile(folder.path("other.wud"), raw);
  result = verify(folder.path("game.qpk"), folder.path("other.wud"));
  EXPECT_FALSE(result.same);
  EXPECT_EQ("Checking for errors...\n0%\r50.7%   \rData mismatch\n\n", result.printed);
}

TEST(ImageComparison, ThreeBlockImageShowsOneProgressLine) {
  ScratchFolder folder;
  Bytes raw = renderImage({{RegionKind::random, 3 * 32768, 4, 0}});
  writeFile(folder.path("a.wud"), raw);
  writeFile(folder.path("b.wud"), raw);
  EXPECT_EQ("Checking for errors...\n0%\r100.0%   \r\n", verify(folder.path("a.wud"), folder.path("b.wud")).printed);
}

TEST(ImageComparison, FailuresBeforeComparing) {
  ScratchFolder folder;
  writeFile(folder.path("small.wud"), Bytes(100, 1));
  writeFile(folder.path("large.wud"), Bytes(101, 1));
  CraftedImage truncated;  // promises one block the file does not hold
  truncated.uncompressedSize = 100;
  writeFile(folder.path("truncated.qpk"), buildCompressedImage(truncated));
  struct Case {
    std::string first, second, printed;
  };
  const Case cases[] = {
      {"small.wud", "large.wud", "Checking for errors...\nWUD data size mismatch\n"},
      {"missing1", "missing2", "Checking for errors...\nFailed to open \"" + folder.path("missing1") + "\"\n"},
      {"small.wud", "missing2", "Checking for errors...\nFailed to open \"" + folder.path("missing2") + "\"\n"},
      {"small.wud", "truncated.qpk", "Checking for errors...\n0%\rData read size mismatch\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " " + c.second);
    Verification result = verify(folder.path(c.first), folder.path(c.second));
    EXPECT_FALSE(result.same);
    EXPECT_EQ(c.printed, result.printed);
  }
}

}  // namespace
}  // namespace tarnwick::testing
