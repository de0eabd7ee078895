// The hashes a run takes of a dump, in the order dumpers write them. Everything that hashes,
// prints, records or hands out hashes loops over this table: a new hash is one row here plus
// its digest in the platform (platform/digests.h).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

#include "platform/digests.h"

namespace tarnwick {

struct HashKind {
  DigestKind digest;
  std::size_t size;     // bytes of the result
  const char* label;    // as the console and the record write it: "CRC32: 1A2B3C4D"
  const char* jsonKey;  // as -json writes it
};

inline constexpr HashKind kHashKinds[] = {
    {DigestKind::crc32, 4, "CRC32", "crc32"},
    {DigestKind::md5, 16, "MD5", "md5"},
    {DigestKind::sha1, 20, "SHA1", "sha1"},
};

inline constexpr int kHashCount = static_cast<int>(std::size(kHashKinds));

inline constexpr std::size_t kLargestHashSize =
    std::max_element(std::begin(kHashKinds), std::end(kHashKinds),
                     [](const HashKind& a, const HashKind& b) { return a.size < b.size; })
        ->size;

// The results of one image's hashes, in the order of kHashKinds; each is the first
// kHashKinds[i].size bytes of its row, most significant byte first.
struct ImageHashes {
  std::array<std::array<unsigned char, kLargestHashSize>, kHashCount> digests{};
};

}  // namespace tarnwick
