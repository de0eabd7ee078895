#include "convert/sector_digest.h"

namespace tarnwick {

// Digest byte k takes, from each 32-byte row, one XOR with row[k] and one addition of
// row[(k + 25) % 32]. In ascending byte order the addition comes first for k >= 7 (it
// stems from position k - 7 of the same row) and last for k < 7 (position k + 25), so a
// row updates the digest in two fixed-order halves that the compiler can vectorise.
void hashSector(const unsigned char* block, SectorDigest* digest) {
  unsigned char state[32] = {};
  for (std::uint32_t row = 0; row < kWriterBlockSize; row += 32) {
    const unsigned char* bytes = block + row;
    for (int k = 0; k < 7; ++k) {
      state[k] = static_cast<unsigned char>((state[k] ^ bytes[k]) + bytes[k + 25]);
    }
    for (int k = 7; k < 32; ++k) {
      state[k] = static_cast<unsigned char>((state[k] + bytes[k - 7]) ^ bytes[k]);
    }
  }
  for (int k = 0; k < 32; ++k) digest->bytes[k] = state[k];
}

}  // namespace tarnwick
