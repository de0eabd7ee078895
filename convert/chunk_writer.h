// Writes the stored blocks of a compression on a thread of its own, straight from the
// read-ahead's chunks, while the compressor goes on to the next chunk: the kernel's copy into
// the output then overlaps the fingerprints and comparisons instead of following them. Each
// chunk goes back to the read-ahead once its blocks are written.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "convert/conversion_chunks.h"
#include "convert/background_writeback.h"
#include "convert/output_page_takers.h"
#include "convert/write_way.h"
#include "image/conversion_gate.h"
#include "image/job_result.h"
#include "image/read_ahead.h"
#include "platform/file.h"

namespace tarnwick {

// A run per block at most, even if every block of a chunk were stored and none touched the next.
inline constexpr std::uint32_t kMaxRunsPerChunk = kStreamChunkSize / kWriterBlockSize;

// Neighbouring bytes of a chunk that go to neighbouring places in the output.
struct ByteRun {
  std::uint32_t start = 0;  // within the chunk
  std::uint32_t length = 0;
};

// What one chunk of the input leaves in the output: its runs, written from outputOffset on,
// one after the other.
struct ChunkWrite {
  const unsigned char* bytes = nullptr;
  std::int64_t outputOffset = 0;
  std::int64_t logicalEnd = 0;  // the input's bytes up to here are in the output once written
  ByteRun runs[kMaxRunsPerChunk];
  std::uint32_t runCount = 0;
};

// Adds the block at start of the chunk, after the blocks added before; a block that follows
// the last one joins its run.
void addToChunkWrite(ChunkWrite* write, std::uint32_t start, std::uint32_t length);

struct ChunkWriter {
  ChunkWriter() = default;
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;
  ~ChunkWriter();  // stops the thread; writes not yet made are dropped

  PlatformFile* output = nullptr;
  ReadAhead* input = nullptr;
  ConversionGate* gate = nullptr;  // told of each chunk written, when the output is read back
  // Hands the output to the disk behind the thread, so that its writes are copies alone.
  BackgroundWriteback writeback;
  // On an output with a handle for writes past the cache (openDirectWrites), which way each
  // stretch goes.
  WriteWay way;
  OutputPageTakers pageTakers;  // ahead of the thread, on an output in memory
  std::int64_t writtenEnd = 0;  // the output's bytes before it are written
  ChunkWrite writes[kMaxReadAheadDepth];  // one per chunk the compressor may hold

  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t queued = 0;   // chunks handed over
  std::int64_t written = 0;  // chunks written and given back to the read-ahead
  bool cancelled = false;
  bool writerSleeps = false;
  bool queuerSleeps = false;
  // The first failure; after it the thread writes nothing more but still gives every chunk
  // back, so that the compressor is never left waiting for the read-ahead.
  JobResult failure;
  std::atomic<bool> failed{false};
  std::thread worker;
};

// Where the writes go: front to back from writesFrom, and never as far as writesBound.
struct OutputBounds {
  std::int64_t writesFrom = 0;
  std::int64_t writesBound = 0;
};

// Starts writing to output the chunks of input. Where no thread can be had, or input reads in
// the caller, each chunk is written as it is handed over. With forgetWritten the page cache
// lets go of the output some stretches behind the writer, once it is on the disk. On an
// output in memory the pages of the bytes to come are taken ahead of the thread
// (output_page_takers.h).
void startChunkWriter(ChunkWriter* writer, PlatformFile* output, ReadAhead* input, OutputBounds bounds,
                      ConversionGate* gate = nullptr, bool forgetWritten = false);

// The record of the chunk the compressor took last from the read-ahead, to fill in.
ChunkWrite* chunkWriteFor(ChunkWriter* writer, std::int64_t chunkIndex);

// Hands over the write of the next chunk in order, once filled.
void queueChunkWrite(ChunkWriter* writer);

// Whether a write has failed; finishChunkWriter tells how.
inline bool chunkWriterFailed(const ChunkWriter& writer) { return writer.failed.load(std::memory_order_relaxed); }

// Waits until chunk index, handed over before, is written (or dropped after a failure).
void waitForChunkWritten(ChunkWriter* writer, std::int64_t index);

// Waits until every chunk handed over is written and stops the thread; the first failure,
// where cutting the output back to its bytes counts as a write.
JobResult finishChunkWriter(ChunkWriter* writer);

// Stops the thread at once, dropping the writes not yet made, and cuts the output back to
// its bytes; the destructor does the same. After it the output is the caller's alone again.
void stopChunkWriter(ChunkWriter* writer);

}  // namespace tarnwick
