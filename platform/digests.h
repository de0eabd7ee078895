// MD5 and SHA-1 from the platform's cryptographic library: OpenSSL's libcrypto on Linux, the
// system's CNG (bcrypt) on Windows, where no libcrypto is at hand.
#pragma once

#include <cstddef>
#include <memory>

namespace tarnwick {

enum class DigestKind { md5, sha1 };

struct DigestState;
struct DigestStateFree {
  void operator()(DigestState* state) const;
};
using Digest = std::unique_ptr<DigestState, DigestStateFree>;

// A fresh digest, or null when the library cannot give one.
Digest startDigest(DigestKind kind);

// False when the library fails.
bool updateDigest(DigestState* digest, const unsigned char* bytes, std::size_t size);

// Writes the 16 (MD5) or 20 (SHA-1) bytes of the result. False when the library fails.
bool finishDigest(DigestState* digest, unsigned char* result);

}  // namespace tarnwick
