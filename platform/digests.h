// The hashes dumpers record. MD5 and SHA-1 come from the platform's cryptographic library:
// OpenSSL's libcrypto on Linux, the system's CNG (bcrypt) on Windows, where no libcrypto is at
// hand; CRC32 comes from zlib on both.
#pragma once

#include <cstddef>
#include <memory>

namespace tarnwick {

enum class DigestKind { crc32, md5, sha1 };

struct DigestState;
struct DigestStateFree {
  void operator()(DigestState* state) const;
};
using Digest = std::unique_ptr<DigestState, DigestStateFree>;

// A fresh digest, or null when the library cannot give one.
Digest startDigest(DigestKind kind);

// False when the library fails.
bool updateDigest(DigestState* digest, const unsigned char* bytes, std::size_t size);

// Writes the result: 4 bytes for a CRC32 (most significant first), 16 for MD5, 20 for SHA-1.
// False when the library fails.
bool finishDigest(DigestState* digest, unsigned char* result);

}  // namespace tarnwick
