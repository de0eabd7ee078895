#include "convert/block_index.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Fingerprints that all want the same slot, and ones that differ only in their high half:
// each is found under its own number, and one never indexed is not found.
TEST(BlockIndex, FindsEveryEntryAmongCollisions) {
  BlockIndex index;
  constexpr std::uint32_t kCount = 1000;
  ASSERT_TRUE(prepareBlockIndex(&index, kCount));
  for (std::uint32_t i = 0; i < kCount; ++i) {
    BlockFingerprint fingerprint{(index.slotMask + 1) * (i % 500), i / 500};
    indexStoredBlock(&index, fingerprint, i);
  }
  for (std::uint32_t i = 0; i < kCount; ++i) {
    BlockFingerprint fingerprint{(index.slotMask + 1) * (i % 500), i / 500};
    EXPECT_EQ(i, findStoredBlock(index, fingerprint));
  }
  EXPECT_EQ(kNoStoredBlock, findStoredBlock(index, BlockFingerprint{0, 2}));
  EXPECT_EQ(kNoStoredBlock, findStoredBlock(index, BlockFingerprint{index.slotMask, 0}));
}

}  // namespace
}  // namespace tarnwick
