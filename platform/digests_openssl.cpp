/*
 * Computes CRC32 with zlib and MD5 or SHA-1 with OpenSSL behind one digest type. A null context
 * marks a CRC32, and updating and finishing choose their branch by it; startDigest therefore
 * returns null when no context can be had, rather than a digest that would pass for a CRC32.
 */
#include <openssl/evp.h>
#include <zlib.h>

#include "platform/digests.h"

namespace tarnwick {

struct DigestState {
  EVP_MD_CTX* context = nullptr;  // null for a CRC32
  uLong crc = 0;
};

void DigestStateFree::operator()(DigestState* state) const {
  EVP_MD_CTX_free(state->context);
  delete state;
}

Digest startDigest(DigestKind kind) {
  if (kind == DigestKind::crc32) return Digest(new DigestState{nullptr, crc32(0L, Z_NULL, 0)});
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return nullptr;
  if (EVP_DigestInit_ex(context, kind == DigestKind::md5 ? EVP_md5() : EVP_sha1(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return nullptr;
  }
  return Digest(new DigestState{context});
}

bool updateDigest(DigestState* digest, const unsigned char* bytes, std::size_t size) {
  if (digest->context == nullptr) {
    digest->crc = crc32_z(digest->crc, bytes, size);
    return true;
  }
  return EVP_DigestUpdate(digest->context, bytes, size) == 1;
}

bool finishDigest(DigestState* digest, unsigned char* result) {
  if (digest->context == nullptr) {
    // Shifts of 24, 16, 8 and 0 put the most significant byte first: 0x12345678 becomes 12 34 56
    // 78.
    for (int i = 0; i < 4; ++i) result[i] = static_cast<unsigned char>(digest->crc >> (24 - 8 * i));
    return true;
  }
  unsigned int length = 0;
  return EVP_DigestFinal_ex(digest->context, result, &length) == 1;
}

}  // namespace tarnwick
