#include "verify/image_comparison.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "image/compressed_format.h"
#include "image/disc_image.h"
#include "image/job_stop.h"
#include "image/little_endian.h"
#include "image/part_set.h"
#include "image/progress.h"
#include "verify/striped_comparison.h"

namespace tarnwick {
namespace {

// Deliberately not a power of two: chunk boundaries then fall at ever different places
// inside the 32 KiB blocks, so the reader's block splitting is exercised at every offset.
constexpr std::uint32_t kChunkSize = 0x100013;


// How far ahead of the chunk it needs a comparison waiting on a follower asks to be woken: it
// then takes a few chunks per wake-up, and the follower, which wakes it, a few per sleep.
constexpr std::int64_t kFollowedWakeStretch = 16 * std::int64_t{kChunkSize};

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

// A growing image is read through the sector map its compression filled; once written, the
// file's map must say the same, entry for entry.
Comparison compareWrittenMap(const DiscImage& image, unsigned char* buffer, std::uint32_t bufferSize) {
  const std::uint32_t entriesPerPiece = bufferSize / kSectorMapEntrySize;
  for (std::uint32_t first = 0; first < image.blockCount; first += entriesPerPiece) {
    std::uint32_t count = std::min(entriesPerPiece, image.blockCount - first);
    std::size_t bytes = std::size_t{kSectorMapEntrySize} * count;
    ReadOutcome got = readFileAt(image.fileStream, buffer, bytes,
                                 image.sectorMapOffset + std::int64_t{kSectorMapEntrySize} * first);
    if (got.count != bytes) {
      return got.error != 0 ? finding(ComparisonFinding::cannotRead, 1, got.error)
                            : finding(ComparisonFinding::readSizesDiffer);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      if (readLe32(buffer + std::size_t{kSectorMapEntrySize} * i) != image.sectorMap[first + i]) {
        return finding(ComparisonFinding::bytesDiffer);
      }
    }
  }
  return finding(ComparisonFinding::identical);
}

// The header a commit wrote for a growing image: the one its fields call for.
Comparison compareWrittenHeader(const DiscImage& image) {
  unsigned char expected[kHeaderSize];
  encodeCompressedHeader(CompressedHeader{image.sectorSize, image.logicalSize}, expected);
  unsigned char written[kHeaderSize];
  ReadOutcome got = readFileAt(image.fileStream, written, kHeaderSize, 0);
  if (got.count != kHeaderSize) {
    return got.error != 0 ? finding(ComparisonFinding::cannotRead, 1, got.error)
                          : finding(ComparisonFinding::readSizesDiffer);
  }
  if (std::memcmp(expected, written, kHeaderSize) != 0) return finding(ComparisonFinding::bytesDiffer);
  return finding(ComparisonFinding::identical);
}

// A growing raw image was read up to the size it was to have; once written, its files must
// be exactly as long as that size calls for.
Comparison compareWrittenLengths(const DiscImage& image) {
  const bool oneFile = image.parts.empty();
  const std::size_t fileCount = oneFile ? 1 : image.parts.size();
  for (std::size_t i = 0; i < fileCount; ++i) {
    std::int64_t expected = image.logicalSize;
    if (!oneFile) {
      expected = std::min(image.partSize, image.logicalSize - static_cast<std::int64_t>(i) * image.partSize);
    }
    std::int64_t length = 0;
    if (int error = queryFileLength(oneFile ? image.fileStream : image.parts[i], &length)) {
      return finding(ComparisonFinding::cannotRead, 1, error);
    }
    if (length != expected) return finding(ComparisonFinding::sizesDiffer);
  }
  return finding(ComparisonFinding::identical);
}

// The last steps once every byte is found equal: behind a conversion, the files as they were
// written, then the report that the comparison is finished.
Comparison finishComparison(const DiscImage& second, unsigned char* buffer, std::uint32_t bufferSize,
                            const ComparisonHooks& hooks) {
  if (hooks.gate != nullptr) {
    if (!waitForGate(hooks.gate, -1)) return finding(ComparisonFinding::stopped);
    Comparison files = second.isCompressed ? compareWrittenMap(second, buffer, bufferSize)
                                           : compareWrittenLengths(second);
    if (files.outcome != ComparisonOutcome::identical) return files;
  }
  const std::int64_t size = second.logicalSize;
  reportProgress(hooks, ProgressStage::finished, size, size);
  return finding(ComparisonFinding::identical);
}

// Compares the logical bytes chunk by chunk, stopping at the first difference. The chunks
// are read and compared on several threads; their verdicts are taken in order.
Comparison compareChunks(StripedComparison* chunks, const ComparisonHooks& hooks) {
  const std::int64_t size = chunks->first->logicalSize;
  // -1, so an image of more than a thousand chunks reports 0.0% first.
  ProgressThrottle progress{-1};
  auto abandoned = [&] { return hooks.abandoned != nullptr && hooks.abandoned->load(); };
  std::int64_t offset = 0;
  for (std::int64_t index = 0; index < chunks->chunkCount; ++index) {
    if (abandoned()) return finding(ComparisonFinding::stopped);
    ChunkVerdict verdict;
    if (stopAsked(hooks.listener.stop) || !nextChunkVerdict(chunks, index, &verdict)) {
      return finding(ComparisonFinding::stopped);
    }
    const std::uint32_t length = verdict.length;
    for (auto [side, got] : {std::pair{0, &verdict.first}, std::pair{1, &verdict.second}}) {
      if (!readFailedBySystem(*got, length)) continue;
      return stopAsked(hooks.listener.stop) ? finding(ComparisonFinding::stopped)
                             : finding(ComparisonFinding::cannotRead, side, got->error);
    }
    if (verdict.first.count != verdict.second.count || verdict.first.count != length) {
      return finding(ComparisonFinding::readSizesDiffer);
    }
    if (!verdict.bytesEqual) return finding(ComparisonFinding::bytesDiffer);
    offset += length;
    if (int shown = nextProgressToShow(&progress, offset, size); shown >= 0) {
      if (!reportProgress(hooks, ProgressStage::advanced, offset, size, shown)) {
        return finding(ComparisonFinding::stopped);
      }
    }
  }
  return finishComparison(*chunks->second, chunks->workers[0].firstBytes.get(), chunks->chunkSize, hooks);
}

// What the follower's finding says of the comparison.
Comparison followedFinding(const FollowedFinding& found, const ComparisonHooks& hooks) {
  switch (found.event) {
    case FollowedEvent::bytesDiffer:
      return finding(ComparisonFinding::bytesDiffer);
    case FollowedEvent::readFailed:
      if (found.systemError == 0) return finding(ComparisonFinding::readSizesDiffer);
      return stopAsked(hooks.listener.stop) ? finding(ComparisonFinding::stopped)
                                            : finding(ComparisonFinding::cannotRead, 1, found.systemError);
    default:
      return finding(ComparisonFinding::stopped);
  }
}

// The same for a first image whose bytes the follower takes from the conversion: the chunks
// are those of compareChunks, and so are the progress told and the finding.
Comparison compareFollowedChunks(const DiscImage& written, const ComparisonHooks& hooks) {
  FollowedComparison* followed = hooks.followed;
  const std::int64_t size = written.logicalSize;
  ProgressThrottle progress{-1};
  auto abandoned = [&] { return hooks.abandoned != nullptr && hooks.abandoned->load(); };
  for (std::int64_t offset = 0; offset < size;) {
    const std::int64_t end = std::min(offset + kChunkSize, size);
    FollowedFinding found;
    std::int64_t equalEnd = 0;
    do {
      if (abandoned() || stopAsked(hooks.listener.stop)) return finding(ComparisonFinding::stopped);
      found = waitForFollowedBytes(followed, end, std::min(end + kFollowedWakeStretch, size), kStopCheckInterval,
                                   &equalEnd);
    } while (equalEnd < end && found.event == FollowedEvent::none);
    // A finding beyond this chunk leaves it equal.
    if (equalEnd < end && found.at < end) return followedFinding(found, hooks);
    offset = end;
    if (int shown = nextProgressToShow(&progress, offset, size); shown >= 0) {
      if (!reportProgress(hooks, ProgressStage::advanced, offset, size, shown)) {
        return finding(ComparisonFinding::stopped);
      }
    }
  }
  return finishComparison(written, followed->outputBytes.get(), followed->bufferSize, hooks);
}

Comparison compareContents(const DiscImage* first, const DiscImage* second, const ComparisonHooks& hooks) {
  if (hooks.followed != nullptr) {
    beginFollowedComparison(hooks.followed, second, kChunkSize);
    if (!reportProgress(hooks, ProgressStage::bytesStarted, 0, first->logicalSize)) {
      return finding(ComparisonFinding::stopped);
    }
    return compareFollowedChunks(*second, hooks);
  }
  StripedComparison chunks;
  // Behind a conversion, two workers keep up with it, and memory stays that of the conversion.
  const int workers = hooks.gate != nullptr ? 2 : kComparisonWorkers;
  if (!startStripedComparison(&chunks, first, second, kChunkSize, hooks.listener.stop, workers, hooks.gate)) {
    return finding(ComparisonFinding::noMemoryForBuffers);
  }
  if (!reportProgress(hooks, ProgressStage::bytesStarted, 0, first->logicalSize)) {
    return finding(ComparisonFinding::stopped);
  }
  return compareChunks(&chunks, hooks);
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
// A growing second image is borrowed: only its file is closed here.
template <typename Open>
Comparison compareOpened(Open open, const ComparisonHooks& hooks) {
  if (!reportProgress(hooks, ProgressStage::started, 0, 0)) return finding(ComparisonFinding::stopped);
  int firstError = 0;
  int secondError = 0;
  // A followed first image is read by its conversion, not opened again.
  const bool followed = hooks.followed != nullptr;
  OwnedDiscImage first(followed ? nullptr : open(0, &firstError));
  DiscImage* growing = hooks.growingSecond;
  DiscImage* secondImage = open(1, &secondError);
  OwnedDiscImage second(growing != nullptr ? nullptr : secondImage);
  Comparison comparison;
  {
    // The job's stop reaches the files' calls while the images are read, and no longer.
    JobStopOnFiles firstStop(first.get(), hooks.listener.stop);
    JobStopOnFiles secondStop(secondImage, hooks.listener.stop);
    if (!followed) {
      comparison = compareImages(first.get(), firstError, secondImage, secondError, hooks);
    } else if (secondImage == nullptr) {
      comparison = openFailure(1, secondError);
    } else {
      comparison = compareContents(secondImage, secondImage, hooks);  // as large as its input
    }
    // The follower reads the second image no more before it closes.
    if (hooks.followed != nullptr) endFollowedComparison(hooks.followed);
    if (hooks.beforeClosing) hooks.beforeClosing();
    if (comparison.outcome == ComparisonOutcome::identical && growing != nullptr && growing->isCompressed) {
      comparison = compareWrittenHeader(*growing);
    }
  }
  int closeErrors[] = {closeDiscImageReporting(first.release()),
                       growing != nullptr ? closeGrowingImageFiles(growing) : closeDiscImageReporting(second.release())};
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
  auto open = [&](int which, int* error) -> DiscImage* {
    if (which == 1 && hooks.growingSecond != nullptr) {
      if (hooks.gate == nullptr) {
        *error = EINVAL;
        return nullptr;
      }
      *error = openGrowingImageFiles(hooks.growingSecond, secondFiles, *hooks.gate);
      return *error == 0 ? hooks.growingSecond : nullptr;
    }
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

}  // namespace tarnwick
