#include <zlib.h>

#include "platform/crypto_hash.h"
#include "platform/digests.h"

namespace tarnwick {

// A CRC32 is zlib's on every platform; MD5 and SHA-1 are the platform's cryptographic
// library's.
struct DigestState {
  CryptoHash* crypto = nullptr;  // null for a CRC32
  uLong crc = 0;
};

void DigestStateFree::operator()(DigestState* state) const {
  if (state->crypto != nullptr) freeCryptoHash(state->crypto);
  delete state;
}

Digest startDigest(DigestKind kind) {
  // Memory that cannot be had is the caller's to report (std::bad_alloc), as for any buffer.
  Digest digest(new DigestState);
  if (kind == DigestKind::crc32) {
    digest->crc = crc32(0L, Z_NULL, 0);
    return digest;
  }
  digest->crypto = startCryptoHash(kind);
  return digest->crypto != nullptr ? std::move(digest) : nullptr;
}

bool updateDigest(DigestState* digest, const unsigned char* bytes, std::size_t size) {
  if (digest->crypto != nullptr) return updateCryptoHash(digest->crypto, bytes, size);
  digest->crc = crc32_z(digest->crc, bytes, size);
  return true;
}

bool finishDigest(DigestState* digest, unsigned char* result) {
  if (digest->crypto != nullptr) return finishCryptoHash(digest->crypto, result);
  // Most significant byte first, as records write it.
  for (int i = 0; i < 4; ++i) result[i] = static_cast<unsigned char>(digest->crc >> (24 - 8 * i));
  return true;
}

}  // namespace tarnwick
