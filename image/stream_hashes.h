// The hashes of kHashKinds over a stream of bytes, as dumpers record them. They follow a
// conversion's read-ahead, each on a thread of its own beside the work, so checking a dump
// against its record costs no second read, and only as much time as the slowest of them.
#pragma once

#include <cstddef>
#include <string>

#include "image/hash_kinds.h"
#include "image/read_ahead.h"
#include "platform/digests.h"

namespace tarnwick {

static_assert(kHashCount <= kMaxChunkFollowers);

struct StreamHash {
  Digest digest;
  bool failed = false;  // the hash library refused some bytes
};

struct StreamHashes {
  StreamHash hashes[kHashCount];
  ChunkFollower followers[kHashCount];  // one per hash, for the read-ahead of the stream
};

// Starts every hash; false when the hash library cannot give one. Hand the followers
// to the read-ahead of the stream to be hashed.
bool startStreamHashes(StreamHashes* hashes);

// Writes the results, once every byte has been followed; false when the hash library failed.
bool finishStreamHashes(StreamHashes* hashes, ImageHashes* result);

// Upper-case hexadecimal, as the dumper writes it.
std::string toHex(const unsigned char* bytes, std::size_t size);

}  // namespace tarnwick
