/*
 * Finds an already stored block by a seeded 64-bit hash. prepareBlockIndex must come first, since
 * it sizes the table and draws the seed that fingerprintBlock mixes in. The table uses linear
 * probing: a slot holds a stored block's number plus one, with 0 for empty, and that number leads
 * to its fingerprint. Equal fingerprints do not prove equal bytes.
 */
#include "convert/block_index.h"

#include <algorithm>
#include <bit>

#include "image/allocation.h"
#include "platform/random_seed.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tarnwick {

#if TARNWICK_FAULT_INJECTION
namespace {

int weakFingerprintBytes = -1;  // negative: full fingerprints

}  // namespace

// Call it before prepareBlockIndex, which then fixes the seed at 0, so collisions repeat from run
// to run.
void weakenFingerprintsForTesting(int bytesHashed) { weakFingerprintBytes = bytesHashed; }
#endif

BlockFingerprint fingerprintBlock(const BlockIndex& index, const unsigned char* block, std::uint32_t size) {
#if TARNWICK_FAULT_INJECTION
  if (weakFingerprintBytes >= 0) size = std::min(size, static_cast<std::uint32_t>(weakFingerprintBytes));
#endif
  return BlockFingerprint{XXH3_64bits_withSeed(block, size, index.seed)};
}

bool prepareBlockIndex(BlockIndex* index, std::uint32_t maxStoredBlocks) {
  // Keeps the table under three quarters full, so a probe always meets an empty slot and ends: 100
  // blocks give 134, rounded up to 256. In 32 bits the product could overflow.
  std::uint64_t slotCount = std::bit_ceil(std::uint64_t{maxStoredBlocks} * 4 / 3 + 1);
  if (slotCount < 16) slotCount = 16;
  index->slots = allocateArray<std::uint32_t>(slotCount);
  index->fingerprints = allocateArray<BlockFingerprint>(maxStoredBlocks == 0 ? 1 : maxStoredBlocks);
  if (!index->slots || !index->fingerprints) return false;
  for (std::uint64_t i = 0; i < slotCount; ++i) index->slots[i] = 0;
  index->slotMask = slotCount - 1;
#if TARNWICK_FAULT_INJECTION
  index->seed = weakFingerprintBytes >= 0 ? 0 : randomSeed();
#else
  index->seed = randomSeed();
#endif
  return true;
}

std::uint32_t findStoredBlock(const BlockIndex& index, const BlockFingerprint& fingerprint) {
  for (std::uint64_t slot = fingerprint.value & index.slotMask;; slot = (slot + 1) & index.slotMask) {
    std::uint32_t entry = index.slots[slot];
    if (entry == 0) return kNoStoredBlock;
    if (index.fingerprints[entry - 1] == fingerprint) return entry - 1;
  }
}

// storedBlock must be below the maxStoredBlocks given at preparation. A repeated fingerprint is
// not refused: it lands further along the probe, and the search keeps returning the earlier block.
void indexStoredBlock(BlockIndex* index, const BlockFingerprint& fingerprint,
                      std::uint32_t storedBlock) {
  index->fingerprints[storedBlock] = fingerprint;
  std::uint64_t slot = fingerprint.value & index->slotMask;
  while (index->slots[slot] != 0) slot = (slot + 1) & index->slotMask;
  index->slots[slot] = storedBlock + 1;
}

}  // namespace tarnwick
