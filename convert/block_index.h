// Finds an earlier stored block with the same content in constant time on average. Blocks
// are keyed by a 64-bit fingerprint; a hit is only a candidate, which the compressor
// confirms by comparing bytes before it maps a block onto it. Sixty-four bits leave about one
// chance in fifty million that two distinct blocks of a full disc share one, and even then
// nothing is lost but one repeat stored twice.
#pragma once

#include <cstdint>
#include "image/allocation.h"

namespace tarnwick {

struct BlockFingerprint {
  std::uint64_t value;  // left unset: the fingerprint table is allocated unfilled
  friend bool operator==(const BlockFingerprint&, const BlockFingerprint&) = default;
};

inline constexpr std::uint32_t kNoStoredBlock = 0xFFFFFFFFu;

// Open addressing with linear probing, allocated once for the worst case (every block
// distinct) at a load of at most three quarters; a real disc fills well under a third. Each fingerprint is indexed at most once, so a
// lookup confirms at most one candidate however many blocks share a fingerprint.
struct BlockIndex {
  AlignedArray<std::uint32_t> slots;  // stored block number + 1; 0 marks an empty slot
  std::uint64_t slotMask = 0;
  AlignedArray<BlockFingerprint> fingerprints;  // by stored block number
  // Drawn at random for each index, so no input can be made to crowd one slot on purpose.
  std::uint64_t seed = 0;
};

BlockFingerprint fingerprintBlock(const BlockIndex& index, const unsigned char* block, std::uint32_t size);

#if TARNWICK_FAULT_INJECTION
// For tests (the test build only): fingerprints taken over only the first bytesHashed bytes of each block with a
// fixed seed (0 bytes: one fingerprint for every block), so that distinct blocks collide and
// the compressor's byte comparison must tell them apart. A negative value restores full,
// randomly seeded fingerprints.
void weakenFingerprintsForTesting(int bytesHashed);
#endif

// False when the tables cannot be allocated.
bool prepareBlockIndex(BlockIndex* index, std::uint32_t maxStoredBlocks);

// The stored block indexed under fingerprint, or kNoStoredBlock.
std::uint32_t findStoredBlock(const BlockIndex& index, const BlockFingerprint& fingerprint);

// Indexes storedBlock under fingerprint, which must not be indexed yet.
void indexStoredBlock(BlockIndex* index, const BlockFingerprint& fingerprint,
                      std::uint32_t storedBlock);

}  // namespace tarnwick
