// The hashes dumpers record. MD5 and SHA-1 come from the platform's cryptographic library:
// OpenSSL's libcrypto on Linux, the system's CNG (bcrypt) on Windows, where no libcrypto is at
// hand; CRC32 comes from zlib on both.
#pragma once

#include <cstddef>
#include <memory>

namespace tarnwick {

enum class DigestKind { crc32, md5, sha1 };

// The bytes of each result; a CRC32 is given most significant byte first.
constexpr std::size_t digestSize(DigestKind kind) {
  return kind == DigestKind::crc32 ? 4 : kind == DigestKind::md5 ? 16 : 20;
}

struct DigestState;
struct DigestStateFree {
  void operator()(DigestState* state) const;
};
using Digest = std::unique_ptr<DigestState, DigestStateFree>;

// A fresh digest, or null when the library cannot give one.
Digest startDigest(DigestKind kind);

// False when the library fails.
bool updateDigest(DigestState* digest, const unsigned char* bytes, std::size_t size);

// Writes the digestSize bytes of the result. False when the library fails.
bool finishDigest(DigestState* digest, unsigned char* result);

}  // namespace tarnwick
