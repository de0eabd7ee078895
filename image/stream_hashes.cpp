/*
 * Feeds one stream to three digests through follower callbacks and collects their results.
 * Starting ties each digest to a callback whose context points into the caller's StreamHashes, so
 * that object must stay in place while chunks are followed. Finishing reads the failure flags, so
 * it comes after the last chunk.
 */
#include "image/stream_hashes.h"

namespace tarnwick {
namespace {

constexpr DigestKind kKinds[kStreamHashCount] = {DigestKind::crc32, DigestKind::md5, DigestKind::sha1};

void hashBytes(void* context, const unsigned char* bytes, std::uint32_t length) {
  auto* hash = static_cast<StreamHash*>(context);
  if (!updateDigest(hash->digest.get(), bytes, length)) hash->failed = true;
}

}  // namespace

bool startStreamHashes(StreamHashes* hashes) {
  for (int which = 0; which < kStreamHashCount; ++which) {
    StreamHash& hash = hashes->hashes[which];
    hash.digest = startDigest(kKinds[which]);
    if (!hash.digest) return false;
    hashes->followers[which] = ChunkFollower{hashBytes, &hash};
  }
  return true;
}

bool finishStreamHashes(StreamHashes* hashes, ImageHashes* result) {
  unsigned char crc32[digestSize(DigestKind::crc32)];
  // Same order as kKinds: only the index ties a digest to its buffer.
  unsigned char* results[kStreamHashCount] = {crc32, result->md5.data(), result->sha1.data()};
  for (int which = 0; which < kStreamHashCount; ++which) {
    StreamHash& hash = hashes->hashes[which];
    if (hash.failed || !finishDigest(hash.digest.get(), results[which])) return false;
  }
  // The first digest byte is the most significant: 12 34 56 78 becomes 0x12345678.
  result->crc32 = std::uint32_t{crc32[0]} << 24 | std::uint32_t{crc32[1]} << 16 | std::uint32_t{crc32[2]} << 8 | crc32[3];
  return true;
}

std::string toHex(const unsigned char* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

}  // namespace tarnwick
