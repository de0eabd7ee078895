// Integers in files are little-endian; these read and write them byte by byte, so the code
// makes no assumption about the host's byte order or a struct's layout.
#pragma once

#include <cstdint>

namespace tarnwick {

inline std::uint32_t readLe32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

inline std::uint64_t readLe64(const unsigned char* bytes) {
  return static_cast<std::uint64_t>(readLe32(bytes)) |
         static_cast<std::uint64_t>(readLe32(bytes + 4)) << 32;
}

inline void writeLe32(unsigned char* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline void writeLe64(unsigned char* bytes, std::uint64_t value) {
  writeLe32(bytes, static_cast<std::uint32_t>(value));
  writeLe32(bytes + 4, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace tarnwick
