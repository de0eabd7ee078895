// The compressor's files: layout, deduplication by bytes, and the reader giving back what
// went in.
#include "convert/compressor.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "app/job_messages.h"
#include "convert/block_index.h"
#include "image/compressed_format.h"
#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {
namespace {

constexpr std::int64_t kBlock = 32768;

JobResult compressImage(DiscImage* image, PlatformFile* output, const ProgressListener& listener) {
  OutputCommit commit;
  JobResult result = writeCompressedImage(image, output, &commit, listener);
  if (!succeeded(result)) return result;
  return finishOutputCommit(&commit);
}

struct Compressed {
  Bytes file;
  std::string printed;
  bool succeeded = false;
};

Compressed compressInput(const ScratchFolder& folder) {
  OwnedDiscImage input(openDiscImage(folder.path("in.wud").c_str()));
  EXPECT_TRUE(input);
  PlatformFile output;
  FileIdentity identity;
  EXPECT_EQ(0, createFileExclusively(folder.path("out.qpk").c_str(), &output, &identity));
  Compressed result;
  result.printed = captureOutput([&] { result.succeeded = succeeded(compressImage(input.get(), &output, compressionMessages())); });
  result.file = readFile(folder.path("out.qpk"));
  return result;
}

Compressed compressLayout(const ImageLayout& layout, bool sparse = false) {
  ScratchFolder folder;
  EXPECT_TRUE(writeImageFile(folder.path("in.wud"), layout, sparse));
  return compressInput(folder);
}

Compressed compressBytes(const Bytes& raw) {
  ScratchFolder folder;
  writeFile(folder.path("in.wud"), raw);
  return compressInput(folder);
}

std::vector<std::uint32_t> sectorMapOf(const Bytes& file) {
  CompressedHeader header = decodeCompressedHeader(file.data());
  std::uint64_t count = blockCountFor(header.uncompressedSize, header.sectorSize);
  std::vector<std::uint32_t> map;
  for (std::uint64_t i = 0; i < count; ++i) map.push_back(readLe32(file.data() + kHeaderSize + 4 * i));
  return map;
}

// Everything the reader sees in a compressed file, as one byte string.
Bytes logicalBytesOf(const Bytes& file) {
  ScratchFolder folder;
  writeFile(folder.path("x.qpk"), file);
  OwnedDiscImage image(openDiscImage(folder.path("x.qpk").c_str()));
  EXPECT_TRUE(image && image->isCompressed);
  if (!image) return {};
  Bytes bytes(static_cast<std::size_t>(image->logicalSize));
  EXPECT_EQ(bytes.size(), readDiscImage(image.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0));
  return bytes;
}

ImageRegion randomRegion(std::int64_t length, std::uint64_t seed) { return {RegionKind::random, length, seed, 0}; }

TEST(Compressor, ThreeBlocksWithARepeat) {
  ImageLayout layout = {randomRegion(kBlock, 1), randomRegion(kBlock, 2), randomRegion(kBlock, 1)};
  Compressed out = compressLayout(layout);
  ASSERT_TRUE(out.succeeded);
  Bytes input = renderImage(layout);
  Bytes expected(3 * kBlock, 0);
  encodeCompressedHeader(CompressedHeader{32768, 3 * kBlock}, expected.data());
  writeLe32(expected.data() + 32, 0);
  writeLe32(expected.data() + 36, 1);
  writeLe32(expected.data() + 40, 0);
  std::copy(input.begin(), input.begin() + 2 * kBlock, expected.begin() + kBlock);
  EXPECT_EQ(expected, out.file);
  EXPECT_EQ("Compressing 3 sectors...\n"
            "\r33.3% Compression ratio: 1:0.0    \r"
            "\r66.6% Compression ratio: 1:0.5    \r"
            "\r100.0% Compression ratio: 1:0.6    \r"
            "100%   \n",
            out.printed);
}

// The header's layout written out by hand, byte for byte, so that the encoder and the
// reader cannot drift from the format together.
TEST(Compressor, TheHeaderIsLaidOutAsTheFormatSays) {
  const Bytes literal = {'Q',  'P',  'K',  '0',  0x2E, 0xD0, 0x99, 0x10,   // magic words
                         0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,   // block size, zeros
                         0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,   // logical size
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // zeros
  ImageLayout layout = {randomRegion(3 * kBlock, 4)};  // 98,304 = 0x18000 bytes
  Compressed out = compressLayout(layout);
  ASSERT_TRUE(out.succeeded);
  ASSERT_GE(out.file.size(), literal.size());
  EXPECT_EQ(literal, Bytes(out.file.begin(), out.file.begin() + 32));
  // A file that starts with it opens as that image: the reader takes the same layout.
  ScratchFolder folder;
  writeFile(folder.path("x.qpk"), out.file);
  OwnedDiscImage image(openDiscImage(folder.path("x.qpk").c_str()));
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->isCompressed);
  EXPECT_EQ(32768u, image->sectorSize);
  EXPECT_EQ(0x18000, image->logicalSize);
}

TEST(Compressor, SmallestImage) {
  Compressed out = compressLayout({randomRegion(32, 3)});
  ASSERT_TRUE(out.succeeded);
  EXPECT_EQ(std::size_t{65536}, out.file.size());
  EXPECT_EQ(std::vector<std::uint32_t>{0}, sectorMapOf(out.file));
  EXPECT_EQ(renderImage({randomRegion(32, 3)}), logicalBytesOf(out.file));
  EXPECT_EQ("Compressing 1 sectors...\n\r100.0% Compression ratio: 1:0.0    \r100%   \n", out.printed);
}

// Equal digests do not decide: zeros and 0xFF share one, as do all blocks that repeat a
// 32-byte pattern, yet each distinct block is stored and every block reads back.
TEST(Compressor, BlocksSharingADigestAreStoredApart) {
  ImageLayout layout = {{RegionKind::zeros, kBlock, 0, 0},
                        {RegionKind::fill, kBlock, 0, 0xFF},
                        {RegionKind::patterns, 40 * kBlock, 9, 0},
                        {RegionKind::zeros, kBlock, 0, 0},
                        {RegionKind::fill, kBlock, 0, 0xFF}};
  Compressed out = compressLayout(layout);
  ASSERT_TRUE(out.succeeded);
  std::vector<std::uint32_t> map = sectorMapOf(out.file);
  ASSERT_EQ(44u, map.size());
  EXPECT_EQ(0u, map[0]);
  EXPECT_EQ(1u, map[1]);
  EXPECT_EQ(41u, map[41]);
  EXPECT_EQ(0u, map[42]);
  EXPECT_EQ(1u, map[43]);
  EXPECT_EQ(std::size_t(kBlock + 42 * kBlock), out.file.size());
  EXPECT_EQ(renderImage(layout), logicalBytesOf(out.file));
}

TEST(Compressor, IdenticalBlocksAreStoredOnce) {
  ImageLayout layout;
  for (int i = 0; i < 6; ++i) layout.push_back(randomRegion(kBlock, 5));
  Compressed out = compressLayout(layout);
  EXPECT_EQ(std::vector<std::uint32_t>(6, 0), sectorMapOf(out.file));
  EXPECT_EQ(std::size_t(2 * kBlock), out.file.size());
}

// A short last block is stored whole, and the same input always gives the same file.
TEST(Compressor, ShortLastBlockIsDeterministic) {
  ImageLayout layout = {randomRegion(2 * kBlock, 6), randomRegion(kBlock / 2 + 3, 7)};
  Compressed first = compressLayout(layout);
  Compressed second = compressLayout(layout);
  EXPECT_EQ(first.file, second.file);
  EXPECT_EQ(std::size_t(4 * kBlock), first.file.size());
  EXPECT_EQ(renderImage(layout), logicalBytesOf(first.file));
}

// With more than 1,000 blocks the first block's progress value is 0, the starting value,
// so the first progress line belongs to the second block.
TEST(Compressor, ProgressOfALargerImage) {
  Compressed out = compressLayout({{RegionKind::zeros, 1001 * kBlock, 0, 0}}, true);
  const std::string head = "Compressing 1001 sectors...\n";
  ASSERT_EQ(head, out.printed.substr(0, head.size()));
  EXPECT_EQ("\r0.1% Compression ratio: 1:0.5    \r", out.printed.substr(head.size(), 35));
  const std::string tail = "\r100.0% Compression ratio: 1:500.0    \r100%   \n";
  EXPECT_EQ(tail, out.printed.substr(out.printed.size() - tail.size()));
}

// 8,184 entries end the sector map exactly at 32,768 bytes; one more needs a second block.
TEST(Compressor, SectorMapFillingItsBlockExactly) {
  for (std::int64_t blocks : {8184, 8185}) {
    SCOPED_TRACE(blocks);
    Compressed out = compressLayout({{RegionKind::zeros, blocks * kBlock, 0, 0}}, true);
    std::int64_t dataOffset = blocks == 8184 ? 32768 : 65536;
    EXPECT_EQ(dataOffset, dataOffsetFor(static_cast<std::uint64_t>(blocks), 32768));
    EXPECT_EQ(std::size_t(dataOffset + kBlock), out.file.size());
    EXPECT_EQ(std::vector<std::uint32_t>(static_cast<std::size_t>(blocks), 0), sectorMapOf(out.file));
  }
}

TEST(Compressor, ManyDistinctAndRepeatedBlocksRoundTrip) {
  for (std::uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    ImageLayout layout = discLikeLayout(3 * 1024 * 1024 + 12345, seed);
    Compressed out = compressLayout(layout);
    ASSERT_TRUE(out.succeeded);
    EXPECT_EQ(renderImage(layout), logicalBytesOf(out.file));
  }
}

// The blocks images are drawn from: zeros and 0xFF and two blocks that repeat a 32-byte
// pattern (all four share the all-zero digest), random blocks, and near-copies of a random
// block that differ in their first or last byte only.
constexpr int kLetters = 9;

Bytes alphabetBlock(int letter) {
  switch (letter) {
    case 0: return Bytes(kBlock, 0);
    case 1: return Bytes(kBlock, 0xFF);
    case 2: return renderImage({{RegionKind::patterns, kBlock, 1, 0}});
    case 3: return renderImage({{RegionKind::patterns, kBlock, 2, 0}});
    case 7: {
      Bytes block = renderImage({randomRegion(kBlock, 4)});
      block.front() ^= 1;
      return block;
    }
    case 8: {
      Bytes block = renderImage({randomRegion(kBlock, 4)});
      block.back() ^= 1;
      return block;
    }
    default: return renderImage({randomRegion(kBlock, static_cast<std::uint64_t>(letter))});
  }
}

// Restores full fingerprints however the test ends.
struct WeakFingerprints {
  explicit WeakFingerprints(int bytes) { weakenFingerprintsForTesting(bytes); }
  ~WeakFingerprints() { weakenFingerprintsForTesting(-1); }
};

// Round trips over many generated images, each checked against the invariants of the stored
// blocks. With weakened fingerprints every lookup meets collisions, so the byte comparison
// is what keeps the images right (deduplication is then allowed to miss repeats).
TEST(Compressor, ImagesFromASmallAlphabetOfBlocksKeepTheStoredBlockInvariants) {
  std::vector<Bytes> letters;
  for (int letter = 0; letter < kLetters; ++letter) letters.push_back(alphabetBlock(letter));
  for (int weakBytes : {-1, 0, 64}) {
    WeakFingerprints weak(weakBytes);
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE("weak " + std::to_string(weakBytes) + " seed " + std::to_string(seed));
      std::mt19937 random(seed);
      int blocks = 1 + static_cast<int>(random() % 48);
      Bytes raw;
      for (int i = 0; i < blocks; ++i) {
        const Bytes& block = letters[random() % kLetters];
        raw.insert(raw.end(), block.begin(), block.end());
      }
      if (seed % 3 == 0) raw.resize(raw.size() - kBlock + 32 + random() % (kBlock - 32));  // short last block

      Compressed out = compressBytes(raw);
      ASSERT_TRUE(out.succeeded);
      ASSERT_EQ(raw, logicalBytesOf(out.file));
      std::vector<std::uint32_t> map = sectorMapOf(out.file);
      auto dataOffset = static_cast<std::size_t>(dataOffsetFor(map.size(), kWriterBlockSize));
      ASSERT_EQ(0u, (out.file.size() - dataOffset) % kBlock);
      const std::size_t storedCount = (out.file.size() - dataOffset) / kBlock;
      std::uint32_t nextNew = 0;
      for (std::uint32_t entry : map) {
        ASSERT_LT(entry, storedCount);
        ASSERT_LE(entry, nextNew);  // first-appearance order
        if (entry == nextNew) ++nextNew;
      }
      EXPECT_EQ(storedCount, nextNew);
      if (weakBytes < 0) {
        // Every distinct block once: as many stored blocks as distinct (zero-padded) blocks.
        auto blockAt = [](const Bytes& bytes, std::size_t start) {
          return std::string(reinterpret_cast<const char*>(bytes.data()) + start, kBlock);
        };
        std::set<std::string> distinct;
        for (std::size_t k = 0; k < storedCount; ++k) distinct.insert(blockAt(out.file, dataOffset + k * kBlock));
        EXPECT_EQ(storedCount, distinct.size());
        std::set<std::string> inImage;
        Bytes padded = raw;
        padded.resize(map.size() * kBlock, 0);
        for (std::size_t i = 0; i < map.size(); ++i) inImage.insert(blockAt(padded, i * kBlock));
        EXPECT_EQ(inImage.size(), storedCount);
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing
