#include "image/image_facts.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "image/allocation.h"

namespace tarnwick {
namespace {

// How many of the most shared stored blocks are read to find the block of zeros: the
// compressor stores it once, and a disc maps thousands of blocks onto it.
constexpr std::size_t kZeroCandidates = 8;

bool isZeroBlock(const DiscImage& image, std::uint32_t logicalBlock, unsigned char* buffer) {
  std::int64_t offset = std::int64_t{logicalBlock} * image.sectorSize;
  std::int64_t length = std::min<std::int64_t>(image.sectorSize, image.logicalSize - offset);
  ImageRead read = readDiscImageChecked(&image, buffer, static_cast<std::uint32_t>(length), offset);
  if (read.count != length) return false;
  return std::all_of(buffer, buffer + read.count, [](unsigned char byte) { return byte == 0; });
}

// The stored blocks the file holds whole, past its map.
std::uint64_t storedBlocksHeld(const DiscImage& image, std::int64_t fileSize) {
  if (fileSize <= image.dataOffset) return 0;
  return static_cast<std::uint64_t>(fileSize - image.dataOffset) / image.sectorSize;
}

int fileSizeOf(const DiscImage& image, std::int64_t* size) {
  if (image.source.readAt != nullptr) {
    *size = image.source.size;
    return 0;
  }
  if (!image.parts.empty() || !image.isCompressed) {
    *size = image.logicalSize;
    return 0;
  }
  return queryFileLength(image.fileStream, size);
}

}  // namespace

void gatherImageFacts(const DiscImage& image, ImageFacts* facts) {
  *facts = ImageFacts{};
  // A length the system cannot tell says nothing of damage: every entry then counts as held.
  const bool sizeKnown = fileSizeOf(image, &facts->fileSize) == 0;
  if (!image.isCompressed) return;
  facts->blockSize = image.sectorSize;
  facts->blocks = image.blockCount;
  const std::uint64_t held = sizeKnown ? storedBlocksHeld(image, facts->fileSize) : UINT64_MAX;
  std::vector<std::uint32_t> entries(image.sectorMap.get(), image.sectorMap.get() + image.blockCount);
  std::sort(entries.begin(), entries.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> shared;  // (logical blocks, stored block)
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t end = i;
    while (end < entries.size() && entries[end] == entries[i]) ++end;
    if (entries[i] >= held) {
      // Sorted: every entry from here on lies outside the file.
      facts->damaged = true;
      break;
    }
    ++facts->storedBlocks;
    shared.emplace_back(static_cast<std::uint32_t>(end - i), entries[i]);
    i = end;
  }
  std::size_t candidates = std::min(kZeroCandidates, shared.size());
  std::partial_sort(shared.begin(), shared.begin() + static_cast<std::ptrdiff_t>(candidates), shared.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first; });
  AlignedArray<unsigned char> buffer = allocateArray<unsigned char>(image.sectorSize);
  if (!buffer) return;
  for (std::size_t c = 0; c < candidates; ++c) {
    const std::uint32_t* first =
        std::find(image.sectorMap.get(), image.sectorMap.get() + image.blockCount, shared[c].second);
    auto logicalBlock = static_cast<std::uint32_t>(first - image.sectorMap.get());
    if (isZeroBlock(image, logicalBlock, buffer.get())) {
      facts->zeroBlocks = shared[c].first;
      return;
    }
  }
}

}  // namespace tarnwick
