#include "verify/followed_comparison.h"

#include <algorithm>
#include <cstring>

#include "image/compressed_format.h"
#include "image/zero_bytes.h"

namespace tarnwick {
namespace {

using Lock = std::unique_lock<std::mutex>;
using Stage = FollowedComparison::Stage;

// How often a follower waiting for the comparison's thread looks whether the conversion failed.
constexpr std::chrono::milliseconds kFailureCheckInterval{20};

// What reading one chunk of the output back gave.
struct ChunkOutcome {
  bool gatePassed = true;
  std::int64_t readStop = -1;  // where the read stopped short, if it did
  int error = 0;
  std::int64_t difference = -1;  // the first byte that differs, if one does
};

// Reads the output's bytes [offset, offset + length) into readBack. Where the bytes expected
// are not zero the output must hold data, or the comparison fails anyway: those pieces are read
// without asking the file system where the file's holes are, which for a file still being
// written costs more than the read and holds up its writer. Only the zero pieces are read with
// the questions, so that a hole there is not read into the page cache as a page of zeros.
ImageRead readBackAsExpected(const FollowedComparison& comparison, unsigned char* readBack,
                             const unsigned char* expected, std::uint32_t length, std::int64_t offset) {
  ImageRead total;
  while (total.count < length) {
    const std::uint32_t start = total.count;
    auto pieceEnd = [&](std::uint32_t from) { return std::min(length, from + kWriterBlockSize); };
    const bool zero = isAllZero(expected + start, pieceEnd(start) - start);
    std::uint32_t end = pieceEnd(start);
    while (end < length && isAllZero(expected + end, pieceEnd(end) - end) == zero) end = pieceEnd(end);
    const DiscImage* from = zero ? comparison.output : &comparison.outputAsData;
    ImageRead got = readDiscImageChecked(from, readBack + start, end - start, offset + start);
    total.count += got.count;
    if (got.count < end - start) {
      total.error = got.error;
      break;
    }
  }
  return total;
}

ChunkOutcome compareChunk(FollowedComparison* comparison, const unsigned char* bytes, std::uint32_t length,
                          std::int64_t offset) {
  ChunkOutcome outcome;
  if (!waitForGate(comparison->gate, offset + length)) {
    outcome.gatePassed = false;
    return outcome;
  }
  unsigned char* readBack = comparison->outputBytes.get();
  ImageRead got = comparison->readsAsExpected ? readBackAsExpected(*comparison, readBack, bytes, length, offset)
                                              : readDiscImageChecked(comparison->output, readBack, length, offset);
  if (got.count < length) {
    outcome.readStop = offset + got.count;
    outcome.error = got.error;
  }
  // The bytes are almost always equal: memcmp says so fastest, and the place is looked for only
  // when they are not.
  if (std::memcmp(bytes, readBack, got.count) != 0) {
    auto [mine, theirs] = std::mismatch(bytes, bytes + got.count, readBack);
    outcome.difference = offset + (mine - bytes);
  }
  return outcome;
}

// Turns a chunk's outcome into what the comparison's chunks say, as a comparison reading both
// images chunk by chunk would: in the chunk where the bytes first stop being equal, a read of
// the output that stops short outweighs differing bytes, so a difference is told only once its
// chunk has been read to the end. Called with the lock held.
void takeOutcome(FollowedComparison* comparison, const ChunkOutcome& outcome, std::int64_t offset,
                 std::int64_t end) {
  const std::int64_t chunk = comparison->verdictChunk;
  const std::int64_t size = comparison->output->logicalSize;
  auto chunkEnd = [&](std::int64_t at) { return std::min((at / chunk + 1) * chunk, size); };
  FollowedFinding& finding = comparison->finding;
  if (!outcome.gatePassed) {
    finding = FollowedFinding{FollowedEvent::stopped, offset, 0};
    return;
  }
  const FollowedFinding readFailed{FollowedEvent::readFailed, outcome.readStop, outcome.error};
  if (comparison->differencePending) {
    const std::int64_t differenceEnd = chunkEnd(comparison->differenceAt);
    if (outcome.readStop >= 0 && outcome.readStop < differenceEnd) {
      finding = readFailed;
    } else if (outcome.readStop >= 0 || end >= differenceEnd) {
      finding = FollowedFinding{FollowedEvent::bytesDiffer, comparison->differenceAt, 0};
    }
    return;
  }
  if (outcome.readStop >= 0 && (outcome.difference < 0 || outcome.difference / chunk >= outcome.readStop / chunk)) {
    finding = readFailed;
  } else if (outcome.difference >= 0) {
    if (outcome.readStop >= 0 || end >= chunkEnd(outcome.difference)) {
      finding = FollowedFinding{FollowedEvent::bytesDiffer, outcome.difference, 0};
    } else {
      comparison->differencePending = true;
      comparison->differenceAt = outcome.difference;
    }
  } else {
    comparison->equalEnd = end;
  }
}

void followChunk(void* context, const unsigned char* bytes, std::uint32_t length) {
  auto* comparison = static_cast<FollowedComparison*>(context);
  std::int64_t offset;
  {
    Lock lock(comparison->mutex);
    // The comparison's thread opens the output first, or gives up.
    while (comparison->stage == Stage::waiting && !gateFailed(comparison->gate)) {
      comparison->changed.wait_for(lock, kFailureCheckInterval);
    }
    offset = comparison->followedEnd;
    comparison->followedEnd += length;
    if (comparison->stage != Stage::comparing || comparison->finding.event != FollowedEvent::none) return;
    comparison->reading = true;
  }
  ChunkOutcome outcome = compareChunk(comparison, bytes, length, offset);
  Lock lock(comparison->mutex);
  takeOutcome(comparison, outcome, offset, offset + length);
  comparison->reading = false;
  const bool wake = comparison->equalEnd >= comparison->wakeAt || comparison->finding.event != FollowedEvent::none ||
                    comparison->stage == Stage::ended;
  lock.unlock();
  if (wake) comparison->changed.notify_all();
}

}  // namespace

bool prepareFollowedComparison(FollowedComparison* comparison, std::uint32_t chunkSize, ConversionGate* gate) {
  comparison->outputBytes = allocateArray<unsigned char>(chunkSize);
  comparison->bufferSize = chunkSize;
  comparison->gate = gate;
  return static_cast<bool>(comparison->outputBytes);
}

ChunkFollower followerOf(FollowedComparison* comparison) { return ChunkFollower{followChunk, comparison}; }

void beginFollowedComparison(FollowedComparison* comparison, const DiscImage* output, std::uint32_t verdictChunk) {
  {
    Lock lock(comparison->mutex);
    if (comparison->stage != Stage::waiting) return;
    comparison->output = output;
    comparison->readsAsExpected = !output->isCompressed && viewReadingHolesAsData(*output, &comparison->outputAsData);
    comparison->verdictChunk = verdictChunk;
    comparison->stage = Stage::comparing;
  }
  comparison->changed.notify_all();
}

void endFollowedComparison(FollowedComparison* comparison) {
  Lock lock(comparison->mutex);
  comparison->stage = Stage::ended;
  comparison->changed.notify_all();
  comparison->changed.wait(lock, [&] { return !comparison->reading; });
}

FollowedFinding waitForFollowedBytes(FollowedComparison* comparison, std::int64_t end, std::int64_t wakeAt,
                                     std::chrono::milliseconds timeout, std::int64_t* equalEnd) {
  Lock lock(comparison->mutex);
  if (comparison->equalEnd < end && comparison->finding.event == FollowedEvent::none) {
    comparison->wakeAt = std::max(end, wakeAt);
    comparison->changed.wait_for(lock, timeout, [&] {
      return comparison->equalEnd >= comparison->wakeAt || comparison->finding.event != FollowedEvent::none;
    });
  }
  *equalEnd = comparison->equalEnd;
  return comparison->finding;
}

}  // namespace tarnwick
