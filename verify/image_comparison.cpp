#include "verify/image_comparison.h"

#include <algorithm>
#include <cstring>

#include "image/allocation.h"
#include "image/console.h"
#include "image/disc_image.h"
#include "image/progress.h"
#include "image/stop_request.h"

namespace tarnwick {
namespace {

// Deliberately not a power of two: chunk boundaries then fall at ever different places
// inside the 32 KiB blocks, so the reader's block splitting is exercised at every offset.
constexpr std::uint32_t kChunkSize = 0x100013;

// Compares the logical bytes chunk by chunk, stopping at the first difference.
bool compareChunks(DiscImage* first, DiscImage* second, unsigned char* firstChunk,
                   unsigned char* secondChunk) {
  const std::int64_t size = first->logicalSize;
  int lastShown = -1;
  for (std::int64_t offset = 0; offset < size;) {
    if (stopRequested()) return false;
    auto length = static_cast<std::uint32_t>(std::min<std::int64_t>(kChunkSize, size - offset));
    std::uint32_t firstGot = readDiscImage(first, firstChunk, length, offset);
    std::uint32_t secondGot = readDiscImage(second, secondChunk, length, offset);
    if (firstGot != secondGot || firstGot != length) {
      printMessage("Data read size mismatch\n");
      return false;
    }
    if (std::memcmp(firstChunk, secondChunk, length) != 0) {
      printMessage("Data mismatch\n");
      return false;
    }
    offset += length;
    int shown = progressPermille(offset, size);
    if (shown != lastShown) {
      printMessage("%d.%d%%   \r", shown / 10, shown % 10);
      lastShown = shown;
    }
  }
  return true;
}

bool compareContents(DiscImage* first, DiscImage* second) {
  auto firstChunk = allocateArray<unsigned char>(kChunkSize);
  auto secondChunk = allocateArray<unsigned char>(kChunkSize);
  if (!firstChunk || !secondChunk) return false;
  printMessage("0%%\r");
  bool same = compareChunks(first, second, firstChunk.get(), secondChunk.get());
  // Ends the progress line, also after a message that stopped the comparison.
  printMessage("\n");
  return same;
}

}  // namespace

bool verifyImages(const char* firstPath, const char* secondPath) {
  printMessage("Checking for errors...\n");
  OwnedDiscImage first(openDiscImage(firstPath));
  OwnedDiscImage second(openDiscImage(secondPath));
  if (!first) {
    printMessage("Failed to open \"%s\"\n", firstPath);
    return false;
  }
  if (!second) {
    printMessage("Failed to open \"%s\"\n", secondPath);
    return false;
  }
  if (first->logicalSize != second->logicalSize) {
    printMessage("WUD data size mismatch\n");
    return false;
  }
  bool same = compareContents(first.get(), second.get());
  bool firstClosed = closeDiscImage(first.release());
  bool secondClosed = closeDiscImage(second.release());
  return same && firstClosed && secondClosed;
}

}  // namespace tarnwick
