#include "convert/compressor.h"

#include <algorithm>
#include <cstring>

#include "convert/block_index.h"
#include "convert/chunk_writer.h"
#include "convert/conversion_chunks.h"
#include "image/allocation.h"
#include "image/compressed_format.h"
#include "image/little_endian.h"
#include "image/progress.h"
#include "image/read_ahead.h"
#include "image/stream_hashes.h"

namespace tarnwick {
namespace {

struct Compression {
  DiscImage* image = nullptr;
  PlatformFile* output = nullptr;
  std::uint32_t blockCount = 0;
  std::int64_t dataOffset = 0;

  std::uint32_t* sectorMap = nullptr;  // by logical block: ownMap, or a reader's
  AlignedArray<std::uint32_t> ownMap;
  OutputReadBack readBack;
  AlignedArray<std::uint32_t> firstOccurrence;  // logical block each stored block came from
  BlockIndex index;
  std::uint32_t storedCount = 0;
  std::int64_t outputPosition = 0;  // where the next stored block goes

  // The input's hashes follow the read-ahead, if wanted.
  StreamHashes* hashes = nullptr;
  bool inputReadOnce = false;  // nothing reads the input after the compression
  bool outputPastCache = false;  // the output may be written past the page cache
  ReadAhead input;
  unsigned char* chunk = nullptr;  // input blocks being processed: a chunk of the read-ahead
  std::int64_t chunkIndex = -1;
  std::uint32_t chunkFirstBlock = 0;
  std::uint32_t chunkBlocks = 0;
  // Declared after the read-ahead, so that it stops before the chunks it writes from go.
  ChunkWriter writer;
  ChunkWrite* chunkWrite = nullptr;  // the stored blocks of the chunk in hand
  AlignedArray<unsigned char> recent;  // bytes of one stored block, to confirm repeats
  std::uint32_t recentStored = kNoStoredBlock;

  ProgressThrottle progress{0};
  ProgressListener listener;
};

JobResult fault(Fault kind, int systemError = 0) {
  return JobResult{kind, systemError};
}

bool allocateTables(Compression* run) {
  if (run->readBack.output != nullptr) {
    run->sectorMap = run->readBack.output->sectorMap.get();
  } else {
    run->ownMap = allocateArray<std::uint32_t>(run->blockCount);
    run->sectorMap = run->ownMap.get();
  }
  run->firstOccurrence = allocateArray<std::uint32_t>(run->blockCount);
  run->recent = allocateArray<unsigned char>(kWriterBlockSize);
  ChunkFollower followers[kMaxChunkFollowers];
  const int followerCount = conversionFollowers(run->hashes, run->readBack, followers);
  if (!run->sectorMap || !run->firstOccurrence || !run->recent || !prepareBlockIndex(&run->index, run->blockCount) ||
      !startReadAhead(&run->input, run->image, kStreamChunkSize, kConversionReadAhead, run->listener.stop, followers,
                      followerCount, run->inputReadOnce)) {
    return false;
  }
  // An input read once is one nothing reads again: its output, read back close
  // behind the writer if at all, need not stay cached either.
  const OutputBounds bounds{run->dataOffset, run->dataOffset + std::int64_t{run->blockCount} * kWriterBlockSize};
  startChunkWriter(&run->writer, run->output, &run->input, bounds, run->readBack.gate, run->input.readsOnce);
  return true;
}

// Hands the chunk in hand to the writer and moves on to the next, which the read-ahead has
// usually read already.
JobResult nextChunk(Compression* run) {
  if (run->chunk != nullptr) queueChunkWrite(&run->writer);
  if (chunkWriterFailed(run->writer)) return finishChunkWriter(&run->writer);
  ReadAheadChunk* next = waitForChunk(&run->input);
  if (next == nullptr) return fault(Fault::interrupted);
  run->chunk = next->bytes;
  ++run->chunkIndex;
  run->chunkWrite = chunkWriteFor(&run->writer, run->chunkIndex);
  run->chunkWrite->bytes = next->bytes;
  run->chunkWrite->outputOffset = run->outputPosition;
  run->chunkWrite->logicalEnd = next->offset + next->length;
  if (JobResult result = checkWholeRead(next->read, next->length); !succeeded(result)) return result;
  // A short last block is stored as a full block; its tail is zero so the same input always
  // gives the same file.
  std::uint32_t blocks = (next->length + kWriterBlockSize - 1) / kWriterBlockSize;
  std::memset(run->chunk + next->length, 0, std::size_t{blocks} * kWriterBlockSize - next->length);
  run->chunkFirstBlock = static_cast<std::uint32_t>(next->offset / kWriterBlockSize);
  run->chunkBlocks = blocks;
  return {};
}

// Fetches the bytes of stored block `stored`, which came from logical block `first`, into
// run->recent from the output rather than the input: the input was read once, its pages let
// go of, so the disk would have to seek for it, while the output's blocks are in the cache. The
// block's chunk is waited for if the writer has it still. *fetched is false where the output
// cannot give the block (a write failed, or the file was cut short); an output that fails to
// read back fails the run, as its disk is failing.
JobResult fetchStoredBlock(Compression* run, std::uint32_t stored, std::uint32_t first, bool* fetched) {
  *fetched = false;
  waitForChunkWritten(&run->writer, std::int64_t{first} * kWriterBlockSize / kStreamChunkSize);
  if (chunkWriterFailed(run->writer)) return {};
  ReadOutcome got = readFileAt(*run->output, run->recent.get(), kWriterBlockSize,
                               run->dataOffset + std::int64_t{stored} * kWriterBlockSize);
  if (got.error != 0) return fault(Fault::writeOutput, got.error);
  *fetched = got.count == kWriterBlockSize;
  return {};
}

// Whether block holds the same bytes as stored block `stored`. The earlier block is read
// back from the input, where it is most likely still cached, or from the output where the
// input was read once and the output goes through the cache; the bytes of the stored block
// confirmed last are kept, so a long run of one repeated block reads nothing back.
JobResult sameAsStored(Compression* run, std::uint32_t stored, const unsigned char* block,
                              bool* same) {
  std::uint32_t first = run->firstOccurrence[stored];
  const unsigned char* earlier;
  if (first >= run->chunkFirstBlock) {
    earlier = run->chunk + std::size_t{first - run->chunkFirstBlock} * kWriterBlockSize;
  } else if (run->recentStored == stored) {
    earlier = run->recent.get();
  } else {
    run->recentStored = kNoStoredBlock;
    bool fetched = false;
    if (run->input.readsOnce && !run->outputPastCache) {
      if (JobResult result = fetchStoredBlock(run, stored, first, &fetched); !succeeded(result)) return result;
    }
    // A block the output cannot give back (a write failed, or the file was cut short) is
    // read from the input after all.
    if (!fetched) {
      // Only the last block can be short, and it is never an earlier block.
      ImageRead got = readDiscImageChecked(run->image, run->recent.get(), kWriterBlockSize,
                                           std::int64_t{first} * kWriterBlockSize);
      if (JobResult result = checkWholeRead(got, kWriterBlockSize); !succeeded(result)) return result;
    }
    run->recentStored = stored;
    earlier = run->recent.get();
  }
  *same = std::memcmp(earlier, block, kWriterBlockSize) == 0;
  return {};
}

void storeBlock(Compression* run, std::uint32_t block) {
  addToChunkWrite(run->chunkWrite, (block - run->chunkFirstBlock) * kWriterBlockSize, kWriterBlockSize);
  run->outputPosition += kWriterBlockSize;
  run->firstOccurrence[run->storedCount] = block;
  run->sectorMap[block] = run->storedCount;
  ++run->storedCount;
}

ProgressReport reportAt(const Compression& run, ProgressStage stage, std::int64_t bytesDone) {
  ProgressReport report;
  report.stage = stage;
  report.bytesDone = bytesDone;
  report.bytesTotal = run.image->logicalSize;
  report.bytesWritten = run.outputPosition;
  report.blocks = run.blockCount;
  return report;
}

// The value shown counts the block in hand; the bytes done, those before it.
bool reportProgress(Compression* run, std::uint32_t block) {
  int shown = nextProgressToShow(&run->progress, std::int64_t{block} + 1, run->blockCount);
  if (shown < 0) return true;
  ProgressReport report = reportAt(*run, ProgressStage::advanced, std::int64_t{block} * kWriterBlockSize);
  report.permille = shown;
  return tellProgress(run->listener, report);
}

JobResult compressBlock(Compression* run, std::uint32_t block) {
  if (!reportProgress(run, block)) return fault(Fault::interrupted);
  const unsigned char* bytes =
      run->chunk + std::size_t{block - run->chunkFirstBlock} * kWriterBlockSize;
  // The fingerprint finds the one candidate; its bytes decide. A digest of the block would
  // decide nothing more, so none is computed.
  BlockFingerprint fingerprint = fingerprintBlock(run->index, bytes, kWriterBlockSize);
  std::uint32_t candidate = findStoredBlock(run->index, fingerprint);
  if (candidate != kNoStoredBlock) {
    bool same = false;
    if (JobResult result = sameAsStored(run, candidate, bytes, &same); !succeeded(result)) {
      return result;
    }
    if (same) {
      run->sectorMap[block] = candidate;
      return {};
    }
  }
  // A block whose fingerprint is already indexed under different bytes is stored but not
  // indexed: each lookup then confirms at most one candidate, even on hostile input.
  if (candidate == kNoStoredBlock) indexStoredBlock(&run->index, fingerprint, run->storedCount);
  storeBlock(run, block);
  return {};
}

// The sector map goes behind the header; the header itself is left to the commit, which
// writes it once the blocks and the map are on the disk.
JobResult writeSectorMap(Compression* run) {
  if (run->storedCount == 0) {
    // Only an empty image stores nothing; the file still spans its whole first block.
    if (int error = resizeFile(*run->output, run->dataOffset)) {
      return fault(Fault::writeOutput, error);
    }
  }
  // In pieces through a small buffer: the table itself stays in the machine's order, as a
  // verification may still be reading it.
  constexpr std::uint32_t kEntriesPerPiece = kWriterBlockSize / kSectorMapEntrySize;
  unsigned char* piece = run->recent.get();
  run->recentStored = kNoStoredBlock;
  for (std::uint32_t first = 0; first < run->blockCount; first += kEntriesPerPiece) {
    std::uint32_t count = std::min(kEntriesPerPiece, run->blockCount - first);
    for (std::uint32_t i = 0; i < count; ++i) {
      writeLe32(piece + std::size_t{kSectorMapEntrySize} * i, run->sectorMap[first + i]);
    }
    std::int64_t offset = kSectorMapOffset + std::int64_t{kSectorMapEntrySize} * first;
    if (int error = writeFileAt(*run->output, piece, std::size_t{kSectorMapEntrySize} * count, offset)) {
      return fault(Fault::writeOutput, error);
    }
  }
  return {};
}

JobResult runCompression(Compression* run) {
  std::uint64_t blockCount = blockCountFor(run->image->logicalSize, kWriterBlockSize);
  if (blockCount > kMaxBlockCount) return fault(Fault::inputTooLarge);
  run->blockCount = static_cast<std::uint32_t>(blockCount);
  run->dataOffset = dataOffsetFor(run->blockCount, kWriterBlockSize);
  run->outputPosition = run->dataOffset;
  if (!allocateTables(run)) return fault(Fault::noMemoryForTables);

  if (!tellProgress(run->listener, reportAt(*run, ProgressStage::started, 0))) {
    return fault(Fault::interrupted);
  }
  for (std::uint32_t block = 0; block < run->blockCount; ++block) {
    if (stopAsked(run->listener.stop)) return fault(Fault::interrupted);
    if (block == run->chunkFirstBlock + run->chunkBlocks) {
      if (JobResult result = nextChunk(run); !succeeded(result)) return result;
    }
    if (JobResult result = compressBlock(run, block); !succeeded(result)) return result;
  }
  if (run->chunk != nullptr) queueChunkWrite(&run->writer);
  if (JobResult result = finishChunkWriter(&run->writer); !succeeded(result)) return result;
  if (!waitForFollowers(&run->input)) return fault(Fault::interrupted);
  tellProgress(run->listener, reportAt(*run, ProgressStage::finished, run->image->logicalSize));
  // The map and the header go through the cache. On a failure the output's close takes the
  // handle for writes past the cache with it.
  if (int error = closeDirectWrites(run->output)) return fault(Fault::writeOutput, error);
  return writeSectorMap(run);
}

}  // namespace

JobResult writeCompressedImage(DiscImage* image, PlatformFile* output, OutputCommit* commit,
                               const ProgressListener& listener, StreamHashes* hashes,
                               const OutputReadBack& readBack, bool inputReadOnce) {
  JobStopOnFiles inputStop(image, listener.stop);
  output->stop = listener.stop.requested;
  Compression run;
  run.readBack = readBack;
  run.inputReadOnce = inputReadOnce;
  run.image = image;
  run.output = output;
  run.listener = listener;
  run.hashes = hashes;
  // Nothing reads back an output written with the input read once and no verifier behind the
  // writer: it may go past the page cache, where the writer finds that faster (write_way.h).
  // An expansion writes in the thread that works through the chunks, where a write past the
  // cache would wait for the disk in its place: it stays in the cache.
  if (inputReadOnce && readBack.gate == nullptr) run.outputPastCache = openDirectWrites(output) == 0;
  JobResult result = runCompression(&run);
  if (!succeeded(result)) {
    // Nothing else may touch the output once it is closed: the writer and the readers stop. A
    // verifier waiting for bytes that will not come is told first.
    if (readBack.gate != nullptr) failGate(readBack.gate);
    stopChunkWriter(&run.writer);
    stopReadAhead(&run.input);
    return closeConvertedOutput(output, result);
  }
  commit->files = output;
  commit->fileCount = 1;
  commit->writesHeader = true;
  commit->stop = listener.stop;
  encodeCompressedHeader(CompressedHeader{kWriterBlockSize, image->logicalSize}, commit->header);
  return result;
}

}  // namespace tarnwick
