#include "convert/block_index.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// A table filled to the most it was prepared for, half of it with fingerprints that all want
// the first slot and half with ones that want the last: each is found under its own number
// (the probing wraps around the end), and ones never indexed are not found.
TEST(BlockIndex, FindsEveryEntryAmongCollisions) {
  BlockIndex index;
  constexpr std::uint32_t kCount = 1000;
  ASSERT_TRUE(prepareBlockIndex(&index, kCount));
  auto fingerprintOf = [&](std::uint64_t i) {
    return BlockFingerprint{(index.slotMask + 1) * (i / 2) + (i % 2 == 0 ? 0 : index.slotMask)};
  };
  for (std::uint32_t i = 0; i < kCount; ++i) indexStoredBlock(&index, fingerprintOf(i), i);
  for (std::uint32_t i = 0; i < kCount; ++i) EXPECT_EQ(i, findStoredBlock(index, fingerprintOf(i)));
  EXPECT_EQ(kNoStoredBlock, findStoredBlock(index, fingerprintOf(kCount)));
  EXPECT_EQ(kNoStoredBlock, findStoredBlock(index, fingerprintOf(kCount + 1)));
  EXPECT_EQ(kNoStoredBlock, findStoredBlock(index, BlockFingerprint{1}));
}

}  // namespace
}  // namespace tarnwick
