// Whether a piece of an image is all zero bytes: an expansion leaves such pieces as holes, and
// the read back of its output asks the file system about holes only where it expects one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tarnwick {

inline bool isAllZero(const unsigned char* bytes, std::uint32_t size) {
  // Most data fails on its first bytes. Past those zero bytes, the piece is zero exactly when
  // it equals itself shifted by that much, a comparison the library does with vector code.
  constexpr std::uint32_t kProbe = 16;
  if (size < kProbe) {
    return std::all_of(bytes, bytes + size, [](unsigned char byte) { return byte == 0; });
  }
  for (std::uint32_t i = 0; i < kProbe; ++i) {
    if (bytes[i] != 0) return false;
  }
  return std::memcmp(bytes, bytes + kProbe, size - kProbe) == 0;
}

}  // namespace tarnwick
