#include "verify/image_comparison.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "image/disc_image.h"
#include "image/part_set.h"
#include "image/progress.h"
#include "image/read_ahead.h"

namespace tarnwick {
namespace {

// Deliberately not a power of two: chunk boundaries then fall at ever different places
// inside the 32 KiB blocks, so the reader's block splitting is exercised at every offset.
constexpr std::uint32_t kChunkSize = 0x100013;

// Chunks each side reads ahead of the comparison.
constexpr int kReadAheadChunks = 3;

Comparison finding(ComparisonFinding what, int side = 0, int systemError = 0) {
  ComparisonOutcome outcome = ComparisonOutcome::couldNotRun;
  switch (what) {
    case ComparisonFinding::identical:
      outcome = ComparisonOutcome::identical;
      break;
    case ComparisonFinding::notAnImage:
    case ComparisonFinding::sizesDiffer:
    case ComparisonFinding::readSizesDiffer:
    case ComparisonFinding::bytesDiffer:
      outcome = ComparisonOutcome::different;
      break;
    default:
      break;
  }
  return Comparison{outcome, what, side, systemError};
}

// A read that failed because the system failed it says nothing about the image's bytes.
bool readFailedBySystem(const ImageRead& read, std::uint32_t length) {
  return read.count != length && read.error != 0;
}

bool reportProgress(const ComparisonHooks& hooks, ProgressStage stage, std::int64_t done, std::int64_t total,
                    int permille = 0) {
  ProgressReport report;
  report.stage = stage;
  report.permille = permille;
  report.bytesDone = done;
  report.bytesTotal = total;
  return tellProgress(hooks.listener, report);
}

// Compares the logical bytes chunk by chunk, stopping at the first difference.
// Both sides are read ahead on their own threads; each chunk is compared as soon as both
// have it.
Comparison compareChunks(ReadAhead* first, ReadAhead* second, const ComparisonHooks& hooks) {
  const std::int64_t size = first->image->logicalSize;
  // -1, so an image of more than a thousand chunks reports 0.0% first.
  ProgressThrottle progress{-1};
  auto abandoned = [&] { return hooks.abandoned != nullptr && hooks.abandoned->load(); };
  for (std::int64_t offset = 0; offset < size;) {
    if (abandoned()) return finding(ComparisonFinding::stopped);
    ReadAheadChunk* firstChunk = stopAsked(hooks.listener.stop) ? nullptr : waitForChunk(first);
    ReadAheadChunk* secondChunk = firstChunk == nullptr ? nullptr : waitForChunk(second);
    if (secondChunk == nullptr) return finding(ComparisonFinding::stopped);
    const std::uint32_t length = firstChunk->length;
    const ImageRead& firstGot = firstChunk->read;
    const ImageRead& secondGot = secondChunk->read;
    for (auto [side, got] : {std::pair{0, &firstGot}, std::pair{1, &secondGot}}) {
      if (!readFailedBySystem(*got, length)) continue;
      return stopAsked(hooks.listener.stop) ? finding(ComparisonFinding::stopped)
                             : finding(ComparisonFinding::cannotRead, side, got->error);
    }
    if (firstGot.count != secondGot.count || firstGot.count != length) {
      return finding(ComparisonFinding::readSizesDiffer);
    }
    if (std::memcmp(firstChunk->bytes, secondChunk->bytes, length) != 0) {
      return finding(ComparisonFinding::bytesDiffer);
    }
    releaseChunk(first);
    releaseChunk(second);
    offset += length;
    if (int shown = nextProgressToShow(&progress, offset, size); shown >= 0) {
      if (!reportProgress(hooks, ProgressStage::advanced, offset, size, shown)) {
        return finding(ComparisonFinding::stopped);
      }
    }
  }
  reportProgress(hooks, ProgressStage::finished, size, size);
  return finding(ComparisonFinding::identical);
}

Comparison compareContents(const DiscImage* first, const DiscImage* second, const ComparisonHooks& hooks) {
  ReadAhead firstInput;
  ReadAhead secondInput;
  if (!startReadAhead(&firstInput, first, kChunkSize, kReadAheadChunks, hooks.listener.stop) ||
      !startReadAhead(&secondInput, second, kChunkSize, kReadAheadChunks, hooks.listener.stop)) {
    return finding(ComparisonFinding::noMemoryForBuffers);
  }
  if (!reportProgress(hooks, ProgressStage::bytesStarted, 0, first->logicalSize)) {
    return finding(ComparisonFinding::stopped);
  }
  return compareChunks(&firstInput, &secondInput, hooks);
}

// An image the system failed to open is unverified; a file that opens but is no image is a
// corrupted one.
Comparison openFailure(int side, int systemError) {
  if (systemError != 0) return finding(ComparisonFinding::cannotOpen, side, systemError);
  return finding(ComparisonFinding::notAnImage, side);
}

// Compares two opened images; null ones did not open, for the reason in their error.
Comparison compareImages(const DiscImage* first, int firstError, const DiscImage* second, int secondError,
                         const ComparisonHooks& hooks) {
  if (first == nullptr) return openFailure(0, firstError);
  if (second == nullptr) return openFailure(1, secondError);
  if (first->logicalSize != second->logicalSize) return finding(ComparisonFinding::sizesDiffer);
  return compareContents(first, second, hooks);
}

// Compares two images opened by open (both opens are attempted before either is looked at).
template <typename Open>
Comparison compareOpened(Open open, const ComparisonHooks& hooks) {
  if (!reportProgress(hooks, ProgressStage::started, 0, 0)) return finding(ComparisonFinding::stopped);
  int firstError = 0;
  int secondError = 0;
  OwnedDiscImage first(open(0, &firstError));
  OwnedDiscImage second(open(1, &secondError));
  Comparison comparison = compareImages(first.get(), firstError, second.get(), secondError, hooks);
  if (hooks.beforeClosing) hooks.beforeClosing();
  int closeErrors[] = {closeDiscImageReporting(first.release()), closeDiscImageReporting(second.release())};
  if (comparison.outcome != ComparisonOutcome::identical) return comparison;
  for (int side = 0; side < 2; ++side) {
    if (closeErrors[side] != 0) return finding(ComparisonFinding::cannotClose, side, closeErrors[side]);
  }
  return comparison;
}

// Memory that cannot be had leaves the output unverified, not corrupted.
template <typename Run>
Comparison unlessMemoryRunsOut(Run run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return finding(ComparisonFinding::noMemory);
  }
}

}  // namespace

Comparison compareImageFiles(const char* firstPath, const char* secondPath, const ProgressListener& listener) {
  ComparisonHooks hooks;
  hooks.listener = listener;
  return unlessMemoryRunsOut([&] { return compareOpened(
      [&](int which, int* error) { return openImageOrPartSet(which == 0 ? firstPath : secondPath, error); },
      hooks); });
}

Comparison compareImageParts(const std::vector<std::string>& first, const std::vector<std::string>& second,
                                    const ComparisonHooks& hooks) {
  const std::vector<std::string>& secondFiles = hooks.secondFiles != nullptr ? *hooks.secondFiles : second;
  auto open = [&](int which, int* error) {
    if (which == 1 && hooks.secondHeader != nullptr && secondFiles.size() == 1) {
      return openDiscImageWithHeader(secondFiles.front().c_str(), hooks.secondHeader, error);
    }
    return openImageFiles(which == 0 ? first : secondFiles, error);
  };
  return unlessMemoryRunsOut([&] { return compareOpened(open, hooks); });
}

Comparison compareOpenImages(const DiscImage* first, const DiscImage* second, const ProgressListener& listener) {
  ComparisonHooks hooks;
  hooks.listener = listener;
  return unlessMemoryRunsOut([&] {
    if (!reportProgress(hooks, ProgressStage::started, 0, 0)) return finding(ComparisonFinding::stopped);
    return compareImages(first, 0, second, 0, hooks);
  });
}

bool verifyImages(const char* firstPath, const char* secondPath) {
  return compareImageFiles(firstPath, secondPath).outcome == ComparisonOutcome::identical;
}

}  // namespace tarnwick
