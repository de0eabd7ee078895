/*
 * Computes several hashes over one stream by giving each digest its own read-ahead follower, then
 * collects the results once following is done.
 */
#include "image/stream_hashes.h"

namespace tarnwick {
namespace {

// A follower cannot return an error, so a refusal stays in failed until finishStreamHashes reads
// it.
void hashBytes(void* context, const unsigned char* bytes, std::uint32_t length) {
  auto* hash = static_cast<StreamHash*>(context);
  if (!updateDigest(hash->digest.get(), bytes, length)) hash->failed = true;
}

}  // namespace

bool startStreamHashes(StreamHashes* hashes) {
  for (int which = 0; which < kHashCount; ++which) {
    StreamHash& hash = hashes->hashes[which];
    hash.digest = startDigest(kHashKinds[which].digest);
    if (!hash.digest) return false;
    // The follower points into hashes, which must therefore stay in place until following ends.
    hashes->followers[which] = ChunkFollower{hashBytes, &hash};
  }
  return true;
}

bool finishStreamHashes(StreamHashes* hashes, ImageHashes* result) {
  for (int which = 0; which < kHashCount; ++which) {
    StreamHash& hash = hashes->hashes[which];
    // On false, earlier entries of result may already be written.
    if (hash.failed || !finishDigest(hash.digest.get(), result->digests[which].data())) return false;
  }
  return true;
}

std::string toHex(const unsigned char* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: 0x3A gives "3A".
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

}  // namespace tarnwick
