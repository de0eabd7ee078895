// What an image holds, by one rule for the tool's -info (text and JSON) and the C interface:
// its sizes, and for a compressed image its blocks, the stored blocks its map uses, the blocks
// that are zeros, and whether the map points outside the file.
#pragma once

#include <cstdint>

#include "image/disc_image.h"

namespace tarnwick {

struct ImageFacts {
  std::int64_t fileSize = 0;  // all of the image's files together
  std::uint32_t blockSize = 0;
  std::uint32_t blocks = 0;
  // The distinct stored blocks the map uses that the file holds: never more than it holds.
  std::uint32_t storedBlocks = 0;
  std::uint32_t zeroBlocks = 0;  // logical blocks mapped onto the stored block of zeros
  bool damaged = false;          // a map entry points outside the file
};

// Reads the map, and at most a few stored blocks to find the block of zeros among the most
// shared ones, so a map of any size costs one sort and a few block reads. An image is damaged
// where a logical byte cannot be read from it: the map points past the bytes the file holds
// (a last stored block cut short still serves a disc that ends within it), or the file ends
// before the bytes its size promises. Returns 0, or the system's error of a read that failed
// (ENOMEM for the block buffer); the facts are then incomplete. Memory for the sort that
// cannot be had throws std::bad_alloc, as for any table.
int gatherImageFacts(const DiscImage& image, ImageFacts* facts);

}  // namespace tarnwick
