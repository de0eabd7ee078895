#include "image/image_facts.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "image/allocation.h"

namespace tarnwick {
namespace {

// How many of the most shared stored blocks are read to find the block of zeros: the
// compressor stores it once, and a disc maps thousands of blocks onto it.
constexpr std::size_t kZeroCandidates = 8;

// Whether the logical block reads as zeros; false with *readError set (0 when the file ends
// early) when the image cannot deliver it.
bool isZeroBlock(const DiscImage& image, std::uint32_t logicalBlock, unsigned char* buffer, bool* delivered,
                 int* readError) {
  std::int64_t offset = std::int64_t{logicalBlock} * image.sectorSize;
  std::int64_t length = std::min<std::int64_t>(image.sectorSize, image.logicalSize - offset);
  ImageRead read = readDiscImageChecked(&image, buffer, static_cast<std::uint32_t>(length), offset);
  *delivered = read.count == length;
  *readError = read.error;
  if (!*delivered) return false;
  return std::all_of(buffer, buffer + read.count, [](unsigned char byte) { return byte == 0; });
}

// The stored blocks the file holds whole, past its map, and the bytes it holds of the next.
struct StoredBlocksHeld {
  std::uint64_t whole = 0;
  std::int64_t ofNext = 0;
};
StoredBlocksHeld storedBlocksHeld(const DiscImage& image, std::int64_t fileSize) {
  if (fileSize <= image.dataOffset) return {};
  const std::int64_t stored = fileSize - image.dataOffset;
  return {static_cast<std::uint64_t>(stored / image.sectorSize), stored % image.sectorSize};
}

// Whether the stored block cut short at the end of the file still holds every byte the map
// asks of it: where only the disc's last logical block maps onto it, and the disc ends within
// the bytes it holds, every reader reads the whole disc from it.
bool cutBlockSuffices(const DiscImage& image, std::uint32_t entry, std::size_t logicalBlocksMapped,
                      const StoredBlocksHeld& held) {
  if (entry != held.whole || logicalBlocksMapped != 1 || image.blockCount == 0) return false;
  const std::uint32_t last = image.blockCount - 1;
  const std::int64_t lastBlockBytes = image.logicalSize - std::int64_t{last} * image.sectorSize;
  return image.sectorMap[last] == entry && lastBlockBytes <= held.ofNext;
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

int gatherImageFacts(const DiscImage& image, ImageFacts* facts) {
  *facts = ImageFacts{};
  // A length the system cannot tell says nothing of damage: every entry then counts as held.
  const bool sizeKnown = fileSizeOf(image, &facts->fileSize) == 0;
  if (!image.isCompressed) return 0;
  facts->blockSize = image.sectorSize;
  facts->blocks = image.blockCount;
  const StoredBlocksHeld held =
      sizeKnown ? storedBlocksHeld(image, facts->fileSize) : StoredBlocksHeld{UINT64_MAX, 0};
  std::vector<std::uint32_t> entries(image.sectorMap.get(), image.sectorMap.get() + image.blockCount);
  std::sort(entries.begin(), entries.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> shared;  // (logical blocks, stored block)
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t end = i;
    while (end < entries.size() && entries[end] == entries[i]) ++end;
    if (entries[i] >= held.whole && !cutBlockSuffices(image, entries[i], end - i, held)) {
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
  if (!buffer) return ENOMEM;
  for (std::size_t c = 0; c < candidates; ++c) {
    const std::uint32_t* first =
        std::find(image.sectorMap.get(), image.sectorMap.get() + image.blockCount, shared[c].second);
    auto logicalBlock = static_cast<std::uint32_t>(first - image.sectorMap.get());
    bool delivered = false;
    int readError = 0;
    const bool zeros = isZeroBlock(image, logicalBlock, buffer.get(), &delivered, &readError);
    if (readError != 0) return readError;
    // A file that ends before a block its size holds (a program's own file layer that stops
    // delivering) is as damaged as one whose map points past its end.
    if (!delivered) facts->damaged = true;
    if (zeros) {
      facts->zeroBlocks = shared[c].first;
      return 0;
    }
  }
  return 0;
}

}  // namespace tarnwick
