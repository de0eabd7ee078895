/*
 * Computes CRC32 with zlib and MD5 or SHA-1 with CNG behind one digest type. A null hash handle
 * marks a CRC32, and updating and finishing choose their branch by it. For the other kinds the
 * state owns both the provider and the hash until its deleter runs.
 */
#include <windows.h>
#include <bcrypt.h>
#include <zlib.h>

#include "platform/digests.h"

namespace tarnwick {

struct DigestState {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;  // null for a CRC32
  uLong crc = 0;
};

void DigestStateFree::operator()(DigestState* state) const {
  // The hash is destroyed before its provider is closed; a CRC32 has neither.
  if (state->hash != nullptr) BCryptDestroyHash(state->hash);
  if (state->algorithm != nullptr) BCryptCloseAlgorithmProvider(state->algorithm, 0);
  delete state;
}

Digest startDigest(DigestKind kind) {
  Digest digest(new DigestState);
  if (kind == DigestKind::crc32) {
    digest->crc = crc32(0L, Z_NULL, 0);
    return digest;
  }
  const wchar_t* name = kind == DigestKind::md5 ? BCRYPT_MD5_ALGORITHM : BCRYPT_SHA1_ALGORITHM;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&digest->algorithm, name, nullptr, 0)) ||
      !BCRYPT_SUCCESS(BCryptCreateHash(digest->algorithm, &digest->hash, nullptr, 0, nullptr, 0, 0))) {
    // Leaving here runs the deleter, which closes the provider if only the hash could not be
    // created.
    return nullptr;
  }
  return digest;
}

bool updateDigest(DigestState* digest, const unsigned char* bytes, std::size_t size) {
  if (digest->hash == nullptr) {
    digest->crc = crc32_z(digest->crc, bytes, size);
    return true;
  }
  // CNG takes 32-bit lengths; the callers hand over a megabyte at a time.
  while (size > 0) {
    // A size of 0x90000000 goes in as two pieces of 0x40000000 and one of 0x10000000.
    ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptHashData(digest->hash, const_cast<PUCHAR>(bytes), piece, 0))) return false;
    bytes += piece;
    size -= piece;
  }
  return true;
}

bool finishDigest(DigestState* digest, unsigned char* result) {
  if (digest->hash == nullptr) {
    for (int i = 0; i < 4; ++i) result[i] = static_cast<unsigned char>(digest->crc >> (24 - 8 * i));
    return true;
  }
  DWORD length = 0;
  ULONG written = 0;
  // BCryptFinishHash must be given exactly the hash's own length, so the hash is asked for it
  // first.
  if (!BCRYPT_SUCCESS(BCryptGetProperty(digest->hash, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                                        sizeof length, &written, 0))) {
    return false;
  }
  return BCRYPT_SUCCESS(BCryptFinishHash(digest->hash, result, length, 0));
}

}  // namespace tarnwick
