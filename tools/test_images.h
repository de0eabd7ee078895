// Generated disc images for tests, the sample command and the benchmark, so no image is
// ever committed. Content is a pure function of the layout, so any byte can be recomputed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

enum class RegionKind {
  zeros,     // all zero; written as a hole when the image is written sparse
  fill,      // every byte the same value
  random,    // pseudo-random bytes from seed; two regions with one seed hold the same bytes
  patterns,  // each 32 KiB block repeats its own 32-byte pattern: distinct blocks that all
             // share one sector digest
};

struct ImageRegion {
  RegionKind kind = RegionKind::zeros;
  std::int64_t length = 0;
  std::uint64_t seed = 0;
  unsigned char value = 0;  // for fill
};

using ImageLayout = std::vector<ImageRegion>;

std::int64_t layoutSize(const ImageLayout& layout);

// Bytes [offset, offset + size) of the image the layout describes.
void renderImageBytes(const ImageLayout& layout, std::int64_t offset, unsigned char* out,
                      std::size_t size);

std::vector<unsigned char> renderImage(const ImageLayout& layout);

// Writes the image to a new file at path; zero regions become holes when sparseZeros is set.
// False on any failure (including an existing file at path).
bool writeImageFile(const std::string& path, const ImageLayout& layout, bool sparseZeros);

// A layout shaped like a real disc: long runs of unique data (about 41%), long zero runs
// (52%), some data repeated from earlier, some 0xFF padding.
ImageLayout discLikeLayout(std::int64_t size, std::uint64_t seed);

}  // namespace tarnwick
