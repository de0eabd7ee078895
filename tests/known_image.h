// The image the -info, -json, -out and record tests share, and the dumper's record of it.
#pragma once

#include <cstdio>
#include <string>

#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {

inline constexpr std::int64_t kBlock = 32768;

// Nine blocks: three distinct, four of zeros, then the first two again, and a short tail of
// 100 bytes: 10 logical blocks, 5 stored (the three, the block of zeros and the tail).
inline ImageLayout knownLayout() {
  return {{RegionKind::random, 3 * kBlock, 1, 0}, {RegionKind::zeros, 4 * kBlock, 0, 0},
          {RegionKind::random, 2 * kBlock, 1, 0}, {RegionKind::random, 100, 1, 0}};
}

inline const char* kRecord =
    "Dumper 1.0\n\nHashes for game.wud:\nCRC32: %s\nMD5: %s\nSHA1: %s\n";

inline std::string recordText(const std::string& crc32, const std::string& md5, const std::string& sha1) {
  char text[512];
  std::snprintf(text, sizeof text, kRecord, crc32.c_str(), md5.c_str(), sha1.c_str());
  return text;
}

inline void writeText(const std::string& path, const std::string& text) { writeFile(path, Bytes(text.begin(), text.end())); }

}  // namespace tarnwick::testing
