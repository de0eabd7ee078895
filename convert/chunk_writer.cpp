#include "convert/chunk_writer.h"

#include <chrono>
#include <exception>

#include "platform/worker_signals.h"

namespace tarnwick {
namespace {

using Lock = std::unique_lock<std::mutex>;

ChunkWrite& writeOf(ChunkWriter* writer, std::int64_t index) {
  return writer->writes[index % kMaxReadAheadDepth];
}

JobResult writeRuns(ChunkWriter* writer, const ChunkWrite& write) {
  PlatformFile output = *writer->output;
  if (!writer->way.pastCache) output.directWriteHandle = -1;
  std::int64_t offset = write.outputOffset;
  for (std::uint32_t i = 0; i < write.runCount; ++i) {
    const ByteRun& run = write.runs[i];
    if (int error = writeAheadOfTakers(&writer->pageTakers, output, write.bytes + run.start, run.length, offset)) {
      return JobResult{Fault::writeOutput, error};
    }
    offset += run.length;
  }
  writer->writtenEnd = offset;
  noteOutputPagesWritten(&writer->pageTakers, offset);
  if (int error = noteWrittenInBackground(&writer->writeback, offset)) {
    return JobResult{Fault::writeOutput, error};
  }
  return {};
}

// On an output that may go past the cache, a chunk's writes are timed with what the writer
// waited for the disk after them, the cost of the way they went.
JobResult writeChunk(ChunkWriter* writer, const ChunkWrite& write) {
  const bool timed = writer->output->directWriteHandle != -1 && write.runCount > 0;
  const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  if (JobResult result = writeRuns(writer, write); !succeeded(result)) return result;
  if (timed) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    noteWriteTime(&writer->way, writer->writtenEnd - write.outputOffset, took.count());
  }
  if (writer->gate != nullptr) advanceGate(writer->gate, write.logicalEnd);
  return {};
}

// Writes chunk index (unless a write failed before) and gives it back to the read-ahead.
void completeChunk(ChunkWriter* writer, std::int64_t index) {
  if (!writer->failed.load()) {
    JobResult result = writeChunk(writer, writeOf(writer, index));
    if (!succeeded(result)) {
      writer->failure = result;
      writer->failed.store(true);
      // No more of the output will be written: nothing may wait for it, not even a follower
      // of the chunk about to be given back.
      if (writer->gate != nullptr) failGate(writer->gate);
    }
  }
  releaseChunk(writer->input);
}

void writeLoop(ChunkWriter* writer) {
  keepSignalsFromThisWorker();
  for (std::int64_t index = 0;; ++index) {
    {
      Lock lock(writer->mutex);
      writer->writerSleeps = true;
      writer->changed.wait(lock, [&] { return writer->cancelled || writer->queued > index; });
      writer->writerSleeps = false;
      if (writer->queued <= index) return;  // cancelled, and nothing is left to write
    }
    completeChunk(writer, index);
    Lock lock(writer->mutex);
    writer->written = index + 1;
    bool wake = writer->queuerSleeps;
    lock.unlock();
    if (wake) writer->changed.notify_all();
  }
}

// Stops the thread, the writeback behind it and the page takers ahead of it; 0, or the
// system's error of a writeback call or of cutting the output back to its bytes.
int endChunkWriter(ChunkWriter* writer) {
  {
    Lock lock(writer->mutex);
    writer->cancelled = true;
  }
  writer->changed.notify_all();
  if (writer->worker.joinable()) writer->worker.join();
  const int writebackError = finishBackgroundWriteback(&writer->writeback);
  const int cutError = stopOutputPageTakers(&writer->pageTakers, writer->writtenEnd);
  return writebackError != 0 ? writebackError : cutError;
}

}  // namespace

void stopChunkWriter(ChunkWriter* writer) { endChunkWriter(writer); }

void addToChunkWrite(ChunkWrite* write, std::uint32_t start, std::uint32_t length) {
  if (write->runCount > 0) {
    ByteRun& last = write->runs[write->runCount - 1];
    if (last.start + last.length == start) {
      last.length += length;
      return;
    }
  }
  write->runs[write->runCount++] = ByteRun{start, length};
}

ChunkWriter::~ChunkWriter() { stopChunkWriter(this); }

void startChunkWriter(ChunkWriter* writer, PlatformFile* output, ReadAhead* input, OutputBounds bounds,
                      ConversionGate* gate, bool forgetWritten) {
  writer->output = output;
  writer->input = input;
  writer->gate = gate;
  startBackgroundWriteback(&writer->writeback, *output, forgetWritten);
  // Without a reader thread nothing would overlap the writes: they are made in the caller.
  if (!input->reader.joinable()) return;
  writer->writtenEnd = bounds.writesFrom;
  try {
    writer->worker = std::thread(writeLoop, writer);
  } catch (const std::exception&) {  // no thread, or no memory for one: write in the caller
    return;
  }
  startOutputPageTakers(&writer->pageTakers, *output, bounds.writesFrom, bounds.writesBound);
}

ChunkWrite* chunkWriteFor(ChunkWriter* writer, std::int64_t chunkIndex) {
  ChunkWrite& write = writeOf(writer, chunkIndex);
  write = ChunkWrite{};
  return &write;
}

void queueChunkWrite(ChunkWriter* writer) {
  if (!writer->worker.joinable()) {
    completeChunk(writer, writer->queued);
    ++writer->queued;
    writer->written = writer->queued;
    return;
  }
  Lock lock(writer->mutex);
  ++writer->queued;
  bool wake = writer->writerSleeps;
  lock.unlock();
  if (wake) writer->changed.notify_all();
}

void waitForChunkWritten(ChunkWriter* writer, std::int64_t index) {
  if (!writer->worker.joinable()) return;  // written as it was handed over
  Lock lock(writer->mutex);
  writer->queuerSleeps = true;
  writer->changed.wait(lock, [&] { return writer->written > index || writer->queued <= index; });
  writer->queuerSleeps = false;
}

JobResult finishChunkWriter(ChunkWriter* writer) {
  if (writer->worker.joinable()) {
    Lock lock(writer->mutex);
    writer->queuerSleeps = true;
    writer->changed.wait(lock, [&] { return writer->written == writer->queued; });
    writer->queuerSleeps = false;
  }
  int error = endChunkWriter(writer);
  if (succeeded(writer->failure) && error != 0) writer->failure = JobResult{Fault::writeOutput, error};
  return writer->failure;
}

}  // namespace tarnwick
