#include "verify/image_comparison.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "image/disc_image.h"
#include "image/part_set.h"
#include "image/progress.h"
#include "image/read_ahead.h"
#include "platform/console.h"
#include "platform/stop_request.h"

namespace tarnwick {
namespace {

// Deliberately not a power of two: chunk boundaries then fall at ever different places
// inside the 32 KiB blocks, so the reader's block splitting is exercised at every offset.
constexpr std::uint32_t kChunkSize = 0x100013;

// Chunks each side reads ahead of the comparison.
constexpr int kReadAheadChunks = 3;

struct ComparedImage {
  const char* path;
  ReadAhead* input;
};

// A read that failed because the system failed it says nothing about the image's bytes.
bool readFailedBySystem(const ImageRead& read, std::uint32_t length, const ComparedImage& side) {
  if (read.count == length || read.error == 0) return false;
  if (!stopRequested()) {
    printMessage("Unable to verify: cannot read \"%s\": %s\n", side.path, std::strerror(read.error));
  }
  return true;
}

// Compares the logical bytes chunk by chunk, stopping at the first difference.
// Both sides are read ahead on their own threads; each chunk is compared as soon as both
// have it.
ComparisonOutcome compareChunks(const ComparedImage& first, const ComparedImage& second,
                                const ComparisonHooks& hooks) {
  const std::int64_t size = first.input->image->logicalSize;
  // -1, so an image of more than a thousand chunks shows 0.0% first.
  ProgressThrottle progress{-1};
  auto abandoned = [&] { return hooks.abandoned != nullptr && hooks.abandoned->load(); };
  for (std::int64_t offset = 0; offset < size;) {
    if (abandoned()) return ComparisonOutcome::couldNotRun;
    ReadAheadChunk* firstChunk = stopRequested() ? nullptr : waitForChunk(first.input);
    ReadAheadChunk* secondChunk = firstChunk == nullptr ? nullptr : waitForChunk(second.input);
    if (secondChunk == nullptr) return ComparisonOutcome::couldNotRun;  // a stop was requested
    const std::uint32_t length = firstChunk->length;
    const ImageRead& firstGot = firstChunk->read;
    const ImageRead& secondGot = secondChunk->read;
    if (readFailedBySystem(firstGot, length, first) || readFailedBySystem(secondGot, length, second)) {
      return ComparisonOutcome::couldNotRun;
    }
    if (firstGot.count != secondGot.count || firstGot.count != length) {
      printMessage("Data read size mismatch\n");
      return ComparisonOutcome::different;
    }
    if (std::memcmp(firstChunk->bytes, secondChunk->bytes, length) != 0) {
      printMessage("Data mismatch\n");
      return ComparisonOutcome::different;
    }
    releaseChunk(first.input);
    releaseChunk(second.input);
    offset += length;
    if (int shown = nextProgressToShow(&progress, offset, size); shown >= 0) {
      printMessage("%d.%d%%   \r", shown / 10, shown % 10);
    }
  }
  return ComparisonOutcome::identical;
}

ComparisonOutcome compareContents(const char* firstPath, const DiscImage* first,
                                  const char* secondPath, const DiscImage* second,
                                  const ComparisonHooks& hooks) {
  ReadAhead firstInput;
  ReadAhead secondInput;
  if (!startReadAhead(&firstInput, first, kChunkSize, kReadAheadChunks) ||
      !startReadAhead(&secondInput, second, kChunkSize, kReadAheadChunks)) {
    printMessage("Unable to verify: not enough memory for the comparison buffers\n");
    return ComparisonOutcome::couldNotRun;
  }
  printMessage("0%%\r");
  ComparisonOutcome outcome = compareChunks({firstPath, &firstInput}, {secondPath, &secondInput}, hooks);
  // Ends the progress line, also after a message that stopped the comparison.
  printMessage("\n");
  return outcome;
}

// Reports an image that did not open. An image the system failed to open is unverified; a
// file that opens but is no image is a corrupted one.
ComparisonOutcome openFailure(const char* path, int systemError) {
  if (systemError != 0) {
    printMessage("Unable to verify: cannot open \"%s\": %s\n", path, std::strerror(systemError));
    return ComparisonOutcome::couldNotRun;
  }
  printMessage("Failed to open \"%s\"\n", path);
  return ComparisonOutcome::different;
}

// Compares two opened images; null ones did not open, for the reason in their error.
ComparisonOutcome compareImages(const char* firstPath, const DiscImage* first, int firstError,
                                const char* secondPath, const DiscImage* second, int secondError,
                                const ComparisonHooks& hooks) {
  if (first == nullptr) return openFailure(firstPath, firstError);
  if (second == nullptr) return openFailure(secondPath, secondError);
  if (first->logicalSize != second->logicalSize) {
    printMessage("WUD data size mismatch\n");
    return ComparisonOutcome::different;
  }
  return compareContents(firstPath, first, secondPath, second, hooks);
}

// Compares two images opened by open (both opens are attempted before either is looked at).
template <typename Open>
ComparisonOutcome compareOpened(const char* firstPath, const char* secondPath, Open open,
                                const ComparisonHooks& hooks) {
  printMessage("Checking for errors...\n");
  int firstError = 0;
  int secondError = 0;
  OwnedDiscImage first(open(0, &firstError));
  OwnedDiscImage second(open(1, &secondError));
  ComparisonOutcome outcome =
      compareImages(firstPath, first.get(), firstError, secondPath, second.get(), secondError, hooks);
  if (hooks.beforeClosing) hooks.beforeClosing();
  int firstCloseError = closeDiscImageReporting(first.release());
  int secondCloseError = closeDiscImageReporting(second.release());
  if (outcome != ComparisonOutcome::identical) return outcome;
  for (auto [path, error] : {std::pair{firstPath, firstCloseError}, std::pair{secondPath, secondCloseError}}) {
    if (error != 0) {
      printMessage("Unable to verify: cannot close \"%s\": %s\n", path, std::strerror(error));
      return ComparisonOutcome::couldNotRun;
    }
  }
  return outcome;
}

// Memory that cannot be had leaves the output unverified, not corrupted.
template <typename Comparison>
ComparisonOutcome unlessMemoryRunsOut(Comparison comparison) {
  try {
    return comparison();
  } catch (const std::bad_alloc&) {
    closeProgressLine();
    printMessage("Unable to verify: not enough memory\n");
    return ComparisonOutcome::couldNotRun;
  }
}

}  // namespace

ComparisonOutcome compareImageFiles(const char* firstPath, const char* secondPath) {
  return unlessMemoryRunsOut([&] { return compareOpened(
      firstPath, secondPath,
      [&](int which, int* error) { return openImageOrPartSet(which == 0 ? firstPath : secondPath, error); },
      ComparisonHooks{}); });
}

ComparisonOutcome compareImageParts(const std::vector<std::string>& first, const std::vector<std::string>& second,
                                    const ComparisonHooks& hooks) {
  const std::vector<std::string>& secondFiles = hooks.secondFiles != nullptr ? *hooks.secondFiles : second;
  auto open = [&](int which, int* error) {
    if (which == 1 && hooks.secondHeader != nullptr && secondFiles.size() == 1) {
      return openDiscImageWithHeader(secondFiles.front().c_str(), hooks.secondHeader, error);
    }
    return openImageFiles(which == 0 ? first : secondFiles, error);
  };
  return unlessMemoryRunsOut([&] { return compareOpened(first.front().c_str(), second.front().c_str(), open, hooks); });
}

bool verifyImages(const char* firstPath, const char* secondPath) {
  return compareImageFiles(firstPath, secondPath) == ComparisonOutcome::identical;
}

}  // namespace tarnwick
