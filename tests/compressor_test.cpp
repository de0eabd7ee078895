// The compressor's files: layout, deduplication by bytes, and the reader giving back what
// went in.
#include "convert/compressor.h"

#include <gtest/gtest.h>

#include "image/compressed_format.h"
#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {
namespace {

constexpr std::int64_t kBlock = 32768;

struct Compressed {
  Bytes file;
  std::string printed;
  bool succeeded = false;
};

Compressed compressLayout(const ImageLayout& layout, bool sparse = false) {
  ScratchFolder folder;
  EXPECT_TRUE(writeImageFile(folder.path("in.wud"), layout, sparse));
  OwnedDiscImage input(openDiscImage(folder.path("in.wud").c_str()));
  EXPECT_TRUE(input);
  PlatformFile output;
  FileIdentity identity;
  EXPECT_EQ(0, createFileExclusively(folder.path("out.qpk").c_str(), &output, &identity));
  Compressed result;
  result.printed = captureOutput([&] { result.succeeded = succeeded(compressImage(input.get(), &output)); });
  result.file = readFile(folder.path("out.qpk"));
  return result;
}

std::vector<std::uint32_t> sectorMapOf(const Bytes& file) {
  CompressedHeader header = decodeCompressedHeader(file.data());
  std::uint64_t count = sectorCountFor(header.uncompressedSize, header.sectorSize);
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
            "100%   \n"
            "done\n",
            out.printed);
}

TEST(Compressor, SmallestImage) {
  Compressed out = compressLayout({randomRegion(32, 3)});
  ASSERT_TRUE(out.succeeded);
  EXPECT_EQ(std::size_t{65536}, out.file.size());
  EXPECT_EQ(std::vector<std::uint32_t>{0}, sectorMapOf(out.file));
  EXPECT_EQ(renderImage({randomRegion(32, 3)}), logicalBytesOf(out.file));
  EXPECT_EQ("Compressing 1 sectors...\n\r100.0% Compression ratio: 1:0.0    \r100%   \ndone\n", out.printed);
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
  const std::string tail = "\r100.0% Compression ratio: 1:500.0    \r100%   \ndone\n";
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

}  // namespace
}  // namespace tarnwick::testing
