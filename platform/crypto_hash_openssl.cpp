/*
 * Runs MD5 or SHA-1 through an OpenSSL digest context that the handle owns from startCryptoHash
 * until freeCryptoHash; only a return of 1 from OpenSSL counts as success.
 */
#include <openssl/evp.h>

#include "platform/crypto_hash.h"

namespace tarnwick {

struct CryptoHash {
  EVP_MD_CTX* context = nullptr;
};

CryptoHash* startCryptoHash(DigestKind kind) {
  auto* hash = new CryptoHash;
  hash->context = EVP_MD_CTX_new();
  if (hash->context == nullptr ||
      EVP_DigestInit_ex(hash->context, kind == DigestKind::md5 ? EVP_md5() : EVP_sha1(), nullptr) != 1) {
    // Serves both failures, since EVP_MD_CTX_free accepts a null context.
    freeCryptoHash(hash);
    return nullptr;
  }
  return hash;
}

bool updateCryptoHash(CryptoHash* hash, const unsigned char* bytes, std::size_t size) {
  return EVP_DigestUpdate(hash->context, bytes, size) == 1;
}

bool finishCryptoHash(CryptoHash* hash, unsigned char* result) {
  unsigned int length = 0;
  return EVP_DigestFinal_ex(hash->context, result, &length) == 1;
}

void freeCryptoHash(CryptoHash* hash) {
  EVP_MD_CTX_free(hash->context);
  delete hash;
}

}  // namespace tarnwick
