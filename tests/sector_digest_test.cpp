/*
 * Checks hashSector against digests worked out by hand and against a byte-by-byte oracle over
 * random blocks. The worked cases go through digestOf alone, so they hold whatever the oracle
 * does.
 */
#include "convert/sector_digest.h"

#include <random>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace tarnwick::testing {
namespace {

// The digest as defined, one byte at a time: the oracle for the row-wise form.
SectorDigest digestByDefinition(const Bytes& block) {
  SectorDigest digest;
  digest.bytes.fill(0);
  for (std::size_t n = 0; n < block.size(); ++n) {
    digest.bytes[n % 32] ^= block[n];
    // Sums wrap at 256. The two updates touch different slots, so the order of the bytes matters
    // but not the order of these two lines.
    digest.bytes[(n + 7) % 32] = static_cast<unsigned char>(digest.bytes[(n + 7) % 32] + block[n]);
  }
  return digest;
}

SectorDigest digestOf(const Bytes& block) {
  SectorDigest digest;
  hashSector(block.data(), &digest);
  return digest;
}

TEST(SectorDigest, WorkedExamples) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, unsigned char>> setBytes;
    unsigned char fill;
    std::vector<std::pair<std::size_t, unsigned char>> expected;  // all other digest bytes 0
  };
  // In the third case byte 25 adds 5 to slot 0, as (25 + 7) % 32 = 0, and byte 32 then XORs 3 into
  // it: 5 ^ 3 = 6. With 0xFF throughout, slot 0 runs 0xFF, 0xFE, 0x01, 0x00 over two rows of 32.
  const Case cases[] = {
      {"all zero", {}, 0x00, {}},
      {"byte 0 is 1", {{0, 0x01}}, 0x00, {{0, 0x01}, {7, 0x01}}},
      {"addition then XOR", {{25, 0x05}, {32, 0x03}}, 0x00, {{0, 0x06}, {7, 0x03}, {25, 0x05}}},
      {"all 0xFF", {}, 0xFF, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes block(kWriterBlockSize, c.fill);
    for (auto [position, value] : c.setBytes) block[position] = value;
    SectorDigest expected;
    expected.bytes.fill(0);
    for (auto [position, value] : c.expected) expected.bytes[position] = value;
    EXPECT_EQ(expected.bytes, digestOf(block).bytes);
  }
}

TEST(SectorDigest, RowWiseFormMatchesTheDefinition) {
  std::mt19937_64 random(12345);
  for (int round = 0; round < 50; ++round) {
    Bytes block(kWriterBlockSize);
    for (unsigned char& byte : block) byte = static_cast<unsigned char>(random());
    if (round % 5 == 0) {  // sparse blocks make carries and cancellations likelier
      // 97 is 3 * 32 + 1, so successive kept bytes fall in successive slots.
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = i % 97 == 0 ? block[i] : 0;
    }
    EXPECT_EQ(digestByDefinition(block).bytes, digestOf(block).bytes);
  }
}

}  // namespace
}  // namespace tarnwick::testing
