#include <openssl/evp.h>

#include "platform/digests.h"

namespace tarnwick {

struct DigestState {
  EVP_MD_CTX* context;
};

void DigestStateFree::operator()(DigestState* state) const {
  EVP_MD_CTX_free(state->context);
  delete state;
}

Digest startDigest(DigestKind kind) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return nullptr;
  if (EVP_DigestInit_ex(context, kind == DigestKind::md5 ? EVP_md5() : EVP_sha1(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return nullptr;
  }
  return Digest(new DigestState{context});
}

bool updateDigest(DigestState* digest, const unsigned char* bytes, std::size_t size) {
  return EVP_DigestUpdate(digest->context, bytes, size) == 1;
}

bool finishDigest(DigestState* digest, unsigned char* result) {
  unsigned int length = 0;
  return EVP_DigestFinal_ex(digest->context, result, &length) == 1;
}

}  // namespace tarnwick
