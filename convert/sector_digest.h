// The 32-byte block digest the compressor computes for every block (the file does not store
// it). A cheap mix, not a proof of equality: blocks that repeat one 32-byte pattern all share
// the all-zero digest.
#pragma once

#include <array>
#include <cstdint>

#include "image/compressed_format.h"

namespace tarnwick {

struct SectorDigest {
  std::array<unsigned char, 32> bytes;  // left unset: the digest list is allocated unfilled
  friend bool operator==(const SectorDigest&, const SectorDigest&) = default;
};

// Digests one block of kWriterBlockSize bytes: for every byte position n in ascending
// order, digest[n % 32] ^= byte, then digest[(n + 7) % 32] += byte. Allocates nothing.
void hashSector(const unsigned char* block, SectorDigest* digest);

}  // namespace tarnwick
