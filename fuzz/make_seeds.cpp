// Writes the seed corpora: small raw images and compressed images, valid and at the header's
// bounds, made with the test-image generator and the format helpers.
//   make_fuzz_seeds FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "image/compressed_format.h"
#include "tools/test_images.h"

using namespace tarnwick;

namespace {

using Bytes = std::vector<unsigned char>;

// The map is written unchecked and storedBlocks is independent of it, so a seed can point past its
// stored data. For size 5 * 256 - 7 with 5 entries and 3 stored blocks, the map ends at 32 + 20 =
// 52, the data starts at 256 and the file is 1024 bytes long.
Bytes compressedImage(std::uint32_t sectorSize, std::int64_t size, const std::vector<std::uint32_t>& map,
                      std::uint32_t storedBlocks, std::uint64_t seed) {
  std::int64_t dataOffset = dataOffsetFor(map.size(), sectorSize);
  Bytes file(static_cast<std::size_t>(dataOffset) + std::size_t{storedBlocks} * sectorSize);
  encodeCompressedHeader(CompressedHeader{sectorSize, size}, file.data());
  for (std::size_t i = 0; i < map.size(); ++i) writeLe32(file.data() + kHeaderSize + 4 * i, map[i]);
  renderImageBytes({{RegionKind::random, std::int64_t{storedBlocks} * sectorSize, seed, 0}}, 0,
                   file.data() + dataOffset, std::size_t{storedBlocks} * sectorSize);
  return file;
}

// Map entries stay zero and no block is stored; mapEntries need not match the count that size
// implies.
Bytes headerOnly(std::uint32_t sectorSize, std::int64_t size, std::size_t mapEntries) {
  Bytes file(kHeaderSize + 4 * mapEntries, 0);
  encodeCompressedHeader(CompressedHeader{sectorSize, size}, file.data());
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
    return 2;
  }
  std::string folder = argv[1];
  // Several seeds sit on either side of a reader's limit: block sizes 255 and 256, then 0x0FFFFFFF
  // and 0x10000000, where the upper limit is exclusive. A size of 2^40 in blocks of 256 needs 2^32
  // map entries, one more than the format allows. The cut map needs 400 bytes, but its file ends
  // 12 bytes after the header.
  std::vector<std::pair<std::string, Bytes>> seeds = {
      {"raw-32", renderImage({{RegionKind::random, 32, 1, 0}})},
      {"raw-2-blocks-repeat", renderImage({{RegionKind::random, 4096, 2, 0}, {RegionKind::random, 4096, 2, 0}})},
      {"raw-zero-ff", renderImage({{RegionKind::zeros, 300, 0, 0}, {RegionKind::fill, 300, 0, 0xFF}})},
      {"qpk-256-shared", compressedImage(256, 5 * 256 - 7, {2, 0, 0, 1, 2}, 3, 3)},
      {"qpk-4096", compressedImage(4096, 3 * 4096, {0, 1, 0}, 2, 4)},
      {"qpk-empty", compressedImage(256, 0, {}, 0, 5)},
      {"qpk-size-31", compressedImage(256, 31, {0}, 1, 6)},
      {"qpk-size-32", compressedImage(256, 32, {0}, 1, 7)},
      {"qpk-map-past-end", compressedImage(256, 3 * 256, {0, 0xFFFFFFFFu, 0}, 1, 8)},
      {"qpk-block-255", headerOnly(255, 1000, 4)},
      {"qpk-block-256", headerOnly(256, 1000, 4)},
      {"qpk-block-largest", headerOnly(0x0FFFFFFF, 1000, 1)},
      {"qpk-block-2-28", headerOnly(0x10000000, 1000, 1)},
      {"qpk-negative-size", headerOnly(256, -1, 4)},
      {"qpk-count-over-32-bits", headerOnly(256, std::int64_t{1} << 40, 4)},
      {"qpk-map-cut", headerOnly(256, 100 * 256, 3)},
  };
  for (const auto& [name, bytes] : seeds) {
    std::string path = folder + "/" + name;
    // The folder must already exist, since fopen creates no directories.
    std::FILE* out = std::fopen(path.c_str(), "wb");
    // fclose is checked too, because buffered bytes may be written only then.
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
      std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
