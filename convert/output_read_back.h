// What a conversion needs to let its output be read back while it writes it.
#pragma once

#include "image/conversion_gate.h"
#include "image/disc_image.h"
#include "image/read_ahead.h"
#include "image/stream_hashes.h"

namespace tarnwick {

// With a gate, the conversion advances it as far as the output reads back as it will stay;
// the gate is the caller's to finish or fail once the conversion returns. A compression also
// fills output's sector map in place of a table of its own. A verifier, if given, follows
// the input's chunks as the read-ahead delivers them, to compare them with the output read
// back; the input is then never read a second time.
struct OutputReadBack {
  DiscImage* output = nullptr;  // a compression's output as a reader sees it, its map sized for the image
  ConversionGate* gate = nullptr;
  ChunkFollower verifier;
};

// The read-ahead's followers of a conversion: the record's hashes, if wanted, and the
// verifier, if any. Returns how many were put in followers.
inline int conversionFollowers(const StreamHashes* hashes, const OutputReadBack& readBack,
                               ChunkFollower (&followers)[kMaxChunkFollowers]) {
  static_assert(kHashCount + 1 <= kMaxChunkFollowers);
  int count = 0;
  if (hashes != nullptr) {
    for (const ChunkFollower& follower : hashes->followers) followers[count++] = follower;
  }
  if (readBack.verifier.follow != nullptr) followers[count++] = readBack.verifier;
  return count;
}

}  // namespace tarnwick
