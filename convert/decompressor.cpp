#include "convert/decompressor.h"

#include <algorithm>
#include <limits>

#include "convert/background_writeback.h"
#include "convert/conversion_chunks.h"
#include "convert/expansion_holes.h"
#include "convert/output_page_takers.h"
#include "image/compressed_format.h"
#include "image/conversion_gate.h"
#include "image/progress.h"
#include "image/read_ahead.h"
#include "image/stream_hashes.h"
#include "image/zero_bytes.h"

namespace tarnwick {
namespace {

struct Decompression {
  PlatformFile* parts = nullptr;  // the output: one file, or consecutive parts
  std::size_t partCount = 0;
  std::int64_t partSize = 0;
  DiscImage* image = nullptr;
  bool inputReadOnce = false;  // nothing reads image after the expansion
  ReadAhead input;
  const unsigned char* chunk = nullptr;  // the chunk being written, from the read-ahead
  ProgressThrottle progress{0};
  ProgressListener listener;
  // Bytes of the chunk that wait to be written in one call: [runStart, runEnd) logical.
  std::int64_t runStart = 0;
  std::int64_t runEnd = 0;
  std::int64_t chunkOffset = 0;
  bool endsInHole = false;
  std::size_t writebackPart = 0;  // the part the writeback below belongs to
  BackgroundWriteback writeback;
  StreamHashes* hashes = nullptr;  // follow the read-ahead: the bytes written are the bytes read
  // With a gate, the output is read back while it is written: the gate tells how far it
  // reads as it will stay. A part is then given its length over a hole as soon as the
  // writing has passed it, not at the end, so that a reader need not wait for the end.
  OutputReadBack readBack;  // the gate, and a verifier reading each chunk back close behind
  std::int64_t writtenEnd = 0;     // logical end of the last bytes written
  std::size_t settledParts = 0;    // the parts before this one have their full length
  // On an output in memory the pages of the bytes to come are taken ahead of the writer, in the
  // part it writes, and the holes it leaves are left alone: where the input is a compressed
  // image of the tool's block size, whose sector map tells them ahead (expansion_holes.h).
  bool takesPages = false;
  std::size_t takenPart = 0;
  ExpansionHoles holes;
  OutputPageTakers pageTakers;  // stopped before the parts are closed
};

// Length of part `part` of the output.
std::int64_t partLength(const Decompression& run, std::size_t part) {
  return std::min(run.partSize, run.image->logicalSize - static_cast<std::int64_t>(part) * run.partSize);
}

void startTakingPages(Decompression* run, std::size_t part) {
  run->takenPart = part;
  run->holes.partStart = static_cast<std::int64_t>(part) * run->partSize;
  startOutputPageTakers(&run->pageTakers, run->parts[part], 0, partLength(*run, part), takerViewOf(&run->holes));
}

// Stops the takers of the part they are in, cut back to end where they lengthened it.
int stopTakingPages(Decompression* run, std::int64_t end) {
  return stopOutputPageTakers(&run->pageTakers, end);
}

// Writes the pending run, cut where it crosses from one part into the next.
JobResult writeRun(Decompression* run) {
  while (run->runStart < run->runEnd) {
    auto part = static_cast<std::size_t>(run->runStart / run->partSize);
    std::int64_t within = run->runStart - static_cast<std::int64_t>(part) * run->partSize;
    std::int64_t size = std::min(run->runEnd - run->runStart, run->partSize - within);
    const unsigned char* bytes = run->chunk + (run->runStart - run->chunkOffset);
    if (run->takesPages && part != run->takenPart) {
      // The part before is written to its end, but for holes.
      if (int error = stopTakingPages(run, partLength(*run, run->takenPart))) {
        return JobResult{Fault::writeOutput, error};
      }
      startTakingPages(run, part);
    }
    const auto length = static_cast<std::size_t>(size);
    if (int error = writeAheadOfTakers(&run->pageTakers, run->parts[part], bytes, length, within)) {
      return JobResult{Fault::writeOutput, error};
    }
    if (part != run->writebackPart) {
      if (int error = switchBackgroundWriteback(&run->writeback, run->parts[part])) {
        return JobResult{Fault::writeOutput, error};
      }
      run->writebackPart = part;
    }
    if (int error = noteWrittenInBackground(&run->writeback, within + size)) {
      return JobResult{Fault::writeOutput, error};
    }
    run->runStart += size;
    run->writtenEnd = run->runStart;
  }
  return {};
}

// Sets the length of the parts before part that are not settled yet.
JobResult settlePartsBefore(Decompression* run, std::size_t part) {
  for (; run->settledParts < part; ++run->settledParts) {
    if (int error = resizeFile(run->parts[run->settledParts], partLength(*run, run->settledParts))) {
      return JobResult{Fault::writeOutput, error};
    }
  }
  return {};
}

// The output reads as it will stay up to the end of the last bytes written, and up to the
// end of every settled part. A chunk that ends in a hole has its part made long enough to
// hold it: a reader waiting for the chunk would otherwise wait until the end of the image.
JobResult openGateTo(Decompression* run, std::int64_t chunkEnd) {
  auto passed = static_cast<std::size_t>(std::min<std::int64_t>(chunkEnd / run->partSize,
                                                                  static_cast<std::int64_t>(run->partCount - 1)));
  if (JobResult result = settlePartsBefore(run, passed); !succeeded(result)) return result;
  if (run->endsInHole && run->writtenEnd < chunkEnd) {
    auto part = static_cast<std::size_t>((chunkEnd - 1) / run->partSize);
    if (part >= run->settledParts) {
      std::int64_t length = chunkEnd - static_cast<std::int64_t>(part) * run->partSize;
      const bool taken = outputPageTakersStarted(run->pageTakers) && part == run->takenPart;
      int error = taken ? lengthenOutputPast(&run->pageTakers, length) : resizeFile(run->parts[part], length);
      if (error != 0) return JobResult{Fault::writeOutput, error};
    }
    run->writtenEnd = chunkEnd;
  }
  std::int64_t settledEnd = static_cast<std::int64_t>(run->settledParts) * run->partSize;
  advanceGate(run->readBack.gate, std::max(run->writtenEnd, settledEnd));
  return {};
}

// Trailing holes are not written at all; setting the length makes them part of the file.
// Parts before the last are simply set to their length, whether or not they end in a hole.
JobResult finishParts(Decompression* run) {
  for (std::size_t part = run->settledParts; part < run->partCount; ++part) {
    bool last = part + 1 == run->partCount;
    std::int64_t length = partLength(*run, part);
    if (last ? run->endsInHole : length > 0) {
      if (int error = resizeFile(run->parts[part], length)) return JobResult{Fault::writeOutput, error};
    }
  }
  return {};
}

// The first zero block met may have been taken ahead as data; it goes back to being a hole.
JobResult releaseFirstZeroBlock(Decompression* run, std::int64_t offset) {
  const std::int64_t within = offset - run->holes.partStart;
  if (!outputPageTakersStarted(run->pageTakers) || within < 0 || within >= partLength(*run, run->takenPart)) return {};
  const std::int64_t length = std::min<std::int64_t>(kWriterBlockSize, partLength(*run, run->takenPart) - within);
  if (int error = releaseTakenPages(&run->pageTakers, within, within + length)) {
    return JobResult{Fault::writeOutput, error};
  }
  return {};
}

bool reportProgress(const Decompression& run, ProgressStage stage, std::int64_t bytesDone, int permille = 0) {
  ProgressReport report;
  report.stage = stage;
  report.permille = permille;
  report.bytesDone = bytesDone;
  report.bytesTotal = run.image->logicalSize;
  return tellProgress(run.listener, report);
}

JobResult copyChunk(Decompression* run, const ReadAheadChunk& chunk) {
  std::int64_t logicalSize = run->image->logicalSize;
  const std::int64_t offset = chunk.offset;
  const std::uint32_t size = chunk.length;
  if (JobResult result = checkWholeRead(chunk.read, size); !succeeded(result)) return result;
  run->chunk = chunk.bytes;
  run->chunkOffset = offset;
  run->runStart = run->runEnd = offset;
  for (std::uint32_t done = 0; done < size; done += kWriterBlockSize) {
    std::int64_t pieceOffset = offset + done;
    if (int shown = nextProgressToShow(&run->progress, pieceOffset, logicalSize); shown >= 0) {
      if (!reportProgress(*run, ProgressStage::advanced, pieceOffset, shown)) {
        return JobResult{Fault::interrupted, 0};
      }
    }
    std::uint32_t pieceSize = std::min(kWriterBlockSize, size - done);
    if (isAllZero(run->chunk + done, pieceSize)) {
      if (run->takesPages && pieceSize == kWriterBlockSize &&
          noteZeroBlock(&run->holes, static_cast<std::uint32_t>(pieceOffset / kWriterBlockSize))) {
        if (JobResult result = releaseFirstZeroBlock(run, pieceOffset); !succeeded(result)) return result;
      }
      // Leave a hole: end the pending run and skip the piece.
      if (JobResult result = writeRun(run); !succeeded(result)) return result;
      run->runStart = run->runEnd = pieceOffset + pieceSize;
      run->endsInHole = true;
    } else {
      run->runEnd = pieceOffset + pieceSize;
      run->endsInHole = false;
    }
  }
  JobResult result = writeRun(run);
  if (run->takesPages) {
    const std::int64_t chunkEnd = offset + size;
    noteBlocksMet(&run->holes, static_cast<std::uint32_t>((chunkEnd + kWriterBlockSize - 1) / kWriterBlockSize));
    // The takers go on past the holes too.
    const std::int64_t passed = std::min(chunkEnd - run->holes.partStart, partLength(*run, run->takenPart));
    noteOutputPagesWritten(&run->pageTakers, passed);
  }
  return result;
}

JobResult runDecompression(Decompression* run) {
  if (!reportProgress(*run, ProgressStage::started, 0)) return JobResult{Fault::interrupted, 0};
  ChunkFollower followers[kMaxChunkFollowers];
  const int followerCount = conversionFollowers(run->hashes, run->readBack, followers);
  const int depth = run->readBack.verifier.follow != nullptr ? kFollowedExpansionReadAhead : kConversionReadAhead;
  if (!startReadAhead(&run->input, run->image, kStreamChunkSize, depth, run->listener.stop, followers, followerCount,
                      run->inputReadOnce)) {
    return JobResult{Fault::noMemory, 0};
  }
  const std::uint32_t* sectorMap = run->image->viewedSectorMap != nullptr ? run->image->viewedSectorMap
                                                                          : run->image->sectorMap.get();
  run->takesPages = run->partCount > 0 && run->image->isCompressed && run->image->sectorSize == kWriterBlockSize &&
                    sectorMap != nullptr;
  if (run->takesPages) {
    run->holes.sectorMap = sectorMap;
    run->holes.blockCount = run->image->blockCount;
    startTakingPages(run, 0);
    // Off a file system in memory nothing is taken, in any part.
    run->takesPages = outputPageTakersStarted(run->pageTakers);
  }
  std::int64_t logicalSize = run->image->logicalSize;
  for (std::int64_t offset = 0; offset < logicalSize;) {
    ReadAheadChunk* chunk = stopAsked(run->listener.stop) ? nullptr : waitForChunk(&run->input);
    if (chunk == nullptr) return JobResult{Fault::interrupted, 0};
    offset += chunk->length;
    JobResult result = copyChunk(run, *chunk);
    // The gate first: a follower without a thread of its own reads the chunk back as it is
    // released.
    if (succeeded(result) && run->readBack.gate != nullptr) result = openGateTo(run, offset);
    if (!succeeded(result)) return result;
    releaseChunk(&run->input);
  }
  // The bytes the writer has passed in its last part are its own, holes included; a part
  // settled already has its full length.
  std::int64_t passed = std::min(run->writtenEnd - run->holes.partStart, partLength(*run, run->takenPart));
  if (run->takenPart < run->settledParts) passed = partLength(*run, run->takenPart);
  if (int error = stopTakingPages(run, std::max<std::int64_t>(passed, 0))) return JobResult{Fault::writeOutput, error};
  if (JobResult result = finishParts(run); !succeeded(result)) return result;
  if (!waitForFollowers(&run->input)) return JobResult{Fault::interrupted, 0};
  reportProgress(*run, ProgressStage::finished, logicalSize);
  return {};
}

}  // namespace

JobResult writeDecompressedParts(PlatformFile* parts, std::size_t partCount, std::int64_t partSize,
                                 DiscImage* image, OutputCommit* commit, const ProgressListener& listener,
                                 StreamHashes* hashes, const OutputReadBack& readBack, bool readOnce) {
  JobStopOnFiles inputStop(image, listener.stop);
  for (std::size_t part = 0; part < partCount; ++part) parts[part].stop = listener.stop.requested;
  Decompression run;
  run.readBack = readBack;
  run.inputReadOnce = readOnce;
  run.listener = listener;
  run.hashes = hashes;
  run.parts = parts;
  run.partCount = partCount;
  run.partSize = partSize;
  run.image = image;
  startBackgroundWriteback(&run.writeback, partCount > 0 ? parts[0] : PlatformFile{}, readOnce);
  JobResult result = runDecompression(&run);
  // The worker's calls end before the files are closed or synced.
  if (int error = finishBackgroundWriteback(&run.writeback); error != 0 && succeeded(result)) {
    result = JobResult{Fault::writeOutput, error};
  }
  if (!succeeded(result)) {
    // A verifier waiting for bytes that will not come is told before the read-ahead stops. No
    // taker may touch a part once it is closed; the parts go, so nothing of them is cut.
    if (run.readBack.gate != nullptr) failGate(run.readBack.gate);
    stopTakingPages(&run, std::numeric_limits<std::int64_t>::max());
    stopReadAhead(&run.input);
    return closeConvertedOutputs(parts, partCount, result);
  }
  // A finished expansion promises files that are on the disk: the commit syncs them.
  commit->files = parts;
  commit->fileCount = partCount;
  commit->stop = listener.stop;
  return result;
}

}  // namespace tarnwick
