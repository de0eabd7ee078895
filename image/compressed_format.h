// The compressed image (.qpk): the only place that knows its byte layout.
//
//   offset        size          content
//   0             4             first magic, the ASCII bytes "QPK0"
//   4             4             second magic, 0x1099D02E
//   8             4             sectorSize: block size in bytes (the writer stores 32,768)
//   12            4             zero, ignored by readers
//   16            8             uncompressedSize: logical size of the image, signed
//   24            8             zero, ignored by readers
//   32            4 * N         sector map: entry i = stored block holding logical block i
//   32 + 4 * N    ..dataOffset  zero gap up to the next multiple of sectorSize
//   dataOffset    sectorSize*M  M stored blocks, each exactly sectorSize bytes
//
// All integers are little-endian. N = ceil(uncompressedSize / sectorSize) must fit in
// 32 bits. Stored blocks appear in the order their content first occurs in the image, and
// no two stored blocks written by this tool hold the same bytes.
//
// The 32 KiB unit is a block everywhere in the code; only the format's own fields (sectorSize,
// the sector map) keep the names the format gives them.
#pragma once

#include <cstdint>
#include <optional>

#include "image/little_endian.h"

namespace tarnwick {

inline constexpr unsigned char kFirstMagic[4] = {'Q', 'P', 'K', '0'};
inline constexpr std::uint32_t kSecondMagic = 0x1099D02E;
inline constexpr std::uint32_t kHeaderSize = 32;
inline constexpr std::int64_t kSectorMapOffset = kHeaderSize;
inline constexpr std::uint32_t kSectorMapEntrySize = 4;

// The block size this tool writes, and the piece size its decompressor copies.
inline constexpr std::uint32_t kWriterBlockSize = 32768;

// Block sizes a reader accepts: kMinBlockSize <= sectorSize < kBlockSizeLimit.
inline constexpr std::uint32_t kMinBlockSize = 256;
inline constexpr std::uint32_t kBlockSizeLimit = 0x10000000;

// Largest number of blocks the 32-bit sector map can describe.
inline constexpr std::uint64_t kMaxBlockCount = 0xFFFFFFFFu;

struct CompressedHeader {
  std::uint32_t sectorSize = 0;
  std::int64_t uncompressedSize = 0;
};

// Number of sector map entries: logicalSize / sectorSize rounded up, without overflow.
constexpr std::uint64_t blockCountFor(std::int64_t logicalSize, std::uint32_t sectorSize) {
  auto size = static_cast<std::uint64_t>(logicalSize);
  return size / sectorSize + (size % sectorSize != 0 ? 1 : 0);
}

// File offset of stored block 0: the end of the sector map rounded up to a whole block.
constexpr std::int64_t dataOffsetFor(std::uint64_t blockCount, std::uint32_t sectorSize) {
  std::uint64_t end = kSectorMapOffset + kSectorMapEntrySize * blockCount + sectorSize - 1;
  return static_cast<std::int64_t>(end - end % sectorSize);
}

inline bool hasCompressedMagic(const unsigned char* header) {
  for (int i = 0; i < 4; ++i) {
    if (header[i] != kFirstMagic[i]) return false;
  }
  return readLe32(header + 4) == kSecondMagic;
}

inline void encodeCompressedHeader(const CompressedHeader& header, unsigned char* bytes) {
  for (std::uint32_t i = 0; i < kHeaderSize; ++i) bytes[i] = 0;
  for (int i = 0; i < 4; ++i) bytes[i] = kFirstMagic[i];
  writeLe32(bytes + 4, kSecondMagic);
  writeLe32(bytes + 8, header.sectorSize);
  writeLe64(bytes + 16, static_cast<std::uint64_t>(header.uncompressedSize));
}

// Reads the fields of a header that carries the magic; offsets 12-15 and 24-31 are ignored.
inline CompressedHeader decodeCompressedHeader(const unsigned char* bytes) {
  CompressedHeader header;
  header.sectorSize = readLe32(bytes + 8);
  header.uncompressedSize = static_cast<std::int64_t>(readLe64(bytes + 16));
  return header;
}

// A header a reader can use: block size in range, a size that is not negative, and a block
// count that fits the 32-bit sector map.
inline bool isUsableHeader(const CompressedHeader& header) {
  return header.sectorSize >= kMinBlockSize && header.sectorSize < kBlockSizeLimit &&
         header.uncompressedSize >= 0 &&
         blockCountFor(header.uncompressedSize, header.sectorSize) <= kMaxBlockCount;
}

}  // namespace tarnwick
