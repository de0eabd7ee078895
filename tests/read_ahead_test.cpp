// Reading ahead on threads must change nothing but the time: the same chunks, the same read
// results, the same files and the same text as reading in the caller.
#include "image/read_ahead.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {
namespace {

constexpr std::int64_t kBlock = 32768;

// Restores threads however the test ends.
struct ReadAheadThreads {
  explicit ReadAheadThreads(bool allowed) { allowReadAheadThreadsForTesting(allowed); }
  ~ReadAheadThreads() { allowReadAheadThreadsForTesting(true); }
};

TEST(ReadAhead, DeliversEveryChunkInOrder) {
  ScratchFolder folder;
  // A damaged compressed image: its second half reads short, which every chunk must report.
  CraftedImage crafted;
  crafted.uncompressedSize = 10 * kBlock + 77;
  crafted.sectorMap = {0, 1, 2, 0, 1, 7, 7, 2, 1, 0, 2};
  for (std::uint32_t k = 0; k < 3; ++k) crafted.storedBlocks.push_back(numberedBlock(k, 32768));
  writeFile(folder.path("game.qpk"), buildCompressedImage(crafted));
  OwnedDiscImage image(openDiscImage(folder.path("game.qpk").c_str()));
  ASSERT_TRUE(image);
  for (bool threads : {true, false}) {
    for (std::uint32_t chunkSize : {4096u, 100000u, 1u << 20}) {
      for (int depth : {1, 3, kMaxReadAheadDepth}) {
        SCOPED_TRACE(std::to_string(threads) + " " + std::to_string(chunkSize) + " " + std::to_string(depth));
        ReadAheadThreads allowed(threads);
        ReadAhead ahead;
        ASSERT_TRUE(startReadAhead(&ahead, image.get(), chunkSize, depth));
        for (std::int64_t offset = 0; offset < image->logicalSize; offset += chunkSize) {
          ReadAheadChunk* chunk = waitForChunk(&ahead);
          ASSERT_NE(nullptr, chunk);
          EXPECT_EQ(offset, chunk->offset);
          Bytes expected(chunkSize, 0);
          ImageRead direct = readDiscImageChecked(image.get(), expected.data(), chunkSize, offset);
          EXPECT_EQ(direct.count, chunk->read.count);
          EXPECT_EQ(direct.error, chunk->read.error);
          EXPECT_EQ(std::min<std::int64_t>(chunkSize, image->logicalSize - offset), chunk->length);
          // Bytes a short read did not deliver are unspecified; the block with map entry 7
          // starts at 5 * kBlock, so everything before it must match.
          std::int64_t comparable = std::clamp<std::int64_t>(5 * kBlock - offset, 0, chunk->length);
          EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + comparable, chunk->bytes));
          releaseChunk(&ahead);
        }
        EXPECT_EQ(nullptr, waitForChunk(&ahead));
      }
    }
  }
}

// What a follower saw: the offsets of the chunks, by their first byte's position in the
// image, and all their bytes in order.
struct SeenBytes {
  Bytes bytes;
  int calls = 0;
};

void rememberBytes(void* context, const unsigned char* bytes, std::uint32_t length) {
  auto* seen = static_cast<SeenBytes*>(context);
  seen->bytes.insert(seen->bytes.end(), bytes, bytes + length);
  ++seen->calls;
}

// Followers see every whole chunk in order, at their own pace, while the caller holds several
// chunks at once and releases them later; they stop at the first chunk that reads short.
TEST(ReadAhead, FollowersSeeEveryChunkTheReadDeliveredWhole) {
  ScratchFolder folder;
  Bytes raw = renderImage(discLikeLayout(41 * kBlock + 123, 7));
  writeFile(folder.path("game.wud"), raw);
  // A compressed image whose block 5 points past the file: chunks from there read short.
  CraftedImage crafted;
  crafted.uncompressedSize = 10 * kBlock;
  crafted.sectorMap = {0, 1, 2, 0, 1, 7, 2, 1, 0, 2};
  for (std::uint32_t k = 0; k < 3; ++k) crafted.storedBlocks.push_back(numberedBlock(k, 32768));
  writeFile(folder.path("damaged.qpk"), buildCompressedImage(crafted));
  struct Case {
    const char* file;
    std::int64_t wholeBytes;  // of the chunks before the first short one
  };
  const std::uint32_t chunkSize = 3 * kBlock;
  for (Case one : {Case{"game.wud", static_cast<std::int64_t>(raw.size())}, Case{"damaged.qpk", 3 * kBlock}}) {
    OwnedDiscImage image(openDiscImage(folder.path(one.file).c_str()));
    ASSERT_TRUE(image);
    Bytes expected(static_cast<std::size_t>(one.wholeBytes));
    readDiscImage(image.get(), expected.data(), static_cast<std::uint32_t>(expected.size()), 0);
    for (bool threads : {true, false}) {
      for (int held : {1, 3}) {
        SCOPED_TRACE(std::string(one.file) + " " + std::to_string(threads) + " " + std::to_string(held));
        ReadAheadThreads allowed(threads);
        SeenBytes seen[kMaxChunkFollowers];
        ChunkFollower followers[kMaxChunkFollowers];
        for (int which = 0; which < kMaxChunkFollowers; ++which) followers[which] = {rememberBytes, &seen[which]};
        ReadAhead ahead;
        ASSERT_TRUE(startReadAhead(&ahead, image.get(), chunkSize, 4, {}, followers, kMaxChunkFollowers));
        int holding = 0;
        while (waitForChunk(&ahead) != nullptr) {
          if (++holding == held) releaseChunk(&ahead), --holding;
        }
        while (holding-- > 0) releaseChunk(&ahead);
        EXPECT_TRUE(waitForFollowers(&ahead));
        for (const SeenBytes& follower : seen) EXPECT_EQ(expected, follower.bytes);
      }
    }
  }
}

std::vector<ImageLayout> generatedLayouts() {
  std::vector<ImageLayout> layouts;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    layouts.push_back(discLikeLayout(static_cast<std::int64_t>(seed) * 700 * 1024 + 31 * static_cast<std::int64_t>(seed), seed));
  }
  layouts.push_back({{RegionKind::random, 32, 9, 0}});
  layouts.push_back({{RegionKind::patterns, 20 * kBlock, 3, 0}, {RegionKind::zeros, 9 * kBlock + 5, 0, 0}});
  layouts.push_back({{RegionKind::random, 4 * kBlock, 4, 0}, {RegionKind::fill, kBlock, 0, 0xFF},
                     {RegionKind::random, 4 * kBlock, 4, 0}, {RegionKind::random, 3, 5, 0}});
  return layouts;
}

struct RunResult {
  ProgramRun compression;
  Bytes compressed;
  ProgramRun expansion;
  Bytes expanded;
};

RunResult convertBothWays(const Bytes& raw) {
  ScratchFolder folder;
  writeFile(folder.path("game.wud"), raw);
  RunResult result;
  result.compression = runInProcess({folder.path("game.wud")});
  result.compressed = readFile(folder.path("game.qpk"));
  std::string expandFolder = folder.path("back");
  if (makeFolder(expandFolder) != 0) std::abort();
  writeFile(expandFolder + "/game.qpk", result.compressed);
  result.expansion = runInProcess({expandFolder + "/game.qpk"});
  result.expanded = readFile(expandFolder + "/game.wud");
  // The paths differ from run to run; the text must not otherwise.
  for (ProgramRun* run : {&result.compression, &result.expansion}) {
    for (std::size_t at; (at = run->output.find(folder.root)) != std::string::npos;) {
      run->output.replace(at, folder.root.size(), "<folder>");
    }
  }
  return result;
}

TEST(ReadAhead, ConversionsAreTheSameWithAndWithoutIt) {
  for (const ImageLayout& layout : generatedLayouts()) {
    SCOPED_TRACE(layoutSize(layout));
    Bytes raw = renderImage(layout);
    RunResult threaded = convertBothWays(raw);
    RunResult inline_;
    {
      ReadAheadThreads off(false);
      inline_ = convertBothWays(raw);
    }
    EXPECT_EQ(0, threaded.compression.status);
    EXPECT_EQ(0, threaded.expansion.status);
    EXPECT_EQ(inline_.compression.output, threaded.compression.output);
    EXPECT_EQ(inline_.compression.status, threaded.compression.status);
    EXPECT_EQ(inline_.compressed, threaded.compressed);
    EXPECT_EQ(inline_.expansion.output, threaded.expansion.output);
    EXPECT_EQ(inline_.expansion.status, threaded.expansion.status);
    EXPECT_EQ(raw, threaded.expanded);
    EXPECT_EQ(raw, inline_.expanded);
  }
}

}  // namespace
}  // namespace tarnwick::testing
