/*
 * Computes MD5 or SHA-1 with CNG, keeping an algorithm provider and the hash object created from
 * it in one handle. Starting opens both, updates feed the hash in pieces, and finishing asks it
 * for its length before writing the result.
 */
#include <windows.h>
#include <bcrypt.h>

#include "platform/crypto_hash.h"
#include "platform/file.h"

namespace tarnwick {

struct CryptoHash {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

void freeCryptoHash(CryptoHash* hash) {
  // The hash goes before the provider it came from; either is null when startCryptoHash failed
  // before making it.
  if (hash->hash != nullptr) BCryptDestroyHash(hash->hash);
  if (hash->algorithm != nullptr) BCryptCloseAlgorithmProvider(hash->algorithm, 0);
  delete hash;
}

CryptoHash* startCryptoHash(DigestKind kind) {
  auto* hash = new CryptoHash;
  const wchar_t* name = kind == DigestKind::md5 ? BCRYPT_MD5_ALGORITHM : BCRYPT_SHA1_ALGORITHM;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&hash->algorithm, name, nullptr, 0)) ||
      !BCRYPT_SUCCESS(BCryptCreateHash(hash->algorithm, &hash->hash, nullptr, 0, nullptr, 0, 0))) {
    freeCryptoHash(hash);
    return nullptr;
  }
  return hash;
}

bool updateCryptoHash(CryptoHash* hash, const unsigned char* bytes, std::size_t size) {
  // CNG takes 32-bit lengths.
  while (size > 0) {
    ULONG piece = static_cast<ULONG>(size > kLargestFileCall ? kLargestFileCall : size);
    if (!BCRYPT_SUCCESS(BCryptHashData(hash->hash, const_cast<PUCHAR>(bytes), piece, 0))) return false;
    bytes += piece;
    size -= piece;
  }
  return true;
}

bool finishCryptoHash(CryptoHash* hash, unsigned char* result) {
  DWORD length = 0;
  ULONG written = 0;
  // BCryptFinishHash wants exactly the hash's own length, so it is queried: 16 for MD5, 20 for
  // SHA-1.
  if (!BCRYPT_SUCCESS(BCryptGetProperty(hash->hash, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                                        sizeof length, &written, 0))) {
    return false;
  }
  return BCRYPT_SUCCESS(BCryptFinishHash(hash->hash, result, length, 0));
}

}  // namespace tarnwick
