#include "image/read_ahead.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "platform/worker_signals.h"

namespace tarnwick {
namespace {

#if TARNWICK_FAULT_INJECTION
bool threadsAllowed = true;  // tests turn the thread off to compare with reading in the caller
#else
constexpr bool threadsAllowed = true;
#endif

// How often a caller waiting for a chunk looks whether the stop was asked meanwhile.
constexpr std::chrono::milliseconds kStopCheckInterval{20};

void readChunk(ReadAhead* ahead, std::int64_t index) {
  ReadAheadChunk& chunk = ahead->chunks[index % ahead->depth];
  chunk.offset = index * ahead->chunkSize;
  chunk.length = static_cast<std::uint32_t>(
      std::min<std::int64_t>(ahead->chunkSize, ahead->image->logicalSize - chunk.offset));
  chunk.read = readDiscImageChecked(ahead->image, chunk.bytes, chunk.length, chunk.offset);
}

void readAheadLoop(ReadAhead* ahead) {
  keepSignalsFromThisWorker();
  for (std::int64_t index = 0; index < ahead->chunkCount; ++index) {
    {
      std::unique_lock lock(ahead->mutex);
      ahead->changed.wait(lock, [&] { return ahead->cancelled || index - ahead->consumed < ahead->depth; });
      if (ahead->cancelled) break;
    }
    if (stopAsked(ahead->stop)) break;
    readChunk(ahead, index);
    {
      std::lock_guard lock(ahead->mutex);
      ahead->produced = index + 1;
    }
    ahead->changed.notify_all();
  }
  {
    std::lock_guard lock(ahead->mutex);
    ahead->reading = false;
  }
  ahead->changed.notify_all();
}

}  // namespace

#if TARNWICK_FAULT_INJECTION
void allowReadAheadThreadsForTesting(bool allowed) { threadsAllowed = allowed; }
#endif

ReadAhead::~ReadAhead() { stopReadAhead(this); }

bool startReadAhead(ReadAhead* ahead, const DiscImage* image, std::uint32_t chunkSize, int depth, JobStop stop) {
  ahead->image = image;
  ahead->stop = stop;
  ahead->chunkSize = chunkSize;
  ahead->depth = std::clamp(depth, 1, kMaxReadAheadDepth);
  std::int64_t size = std::max<std::int64_t>(image->logicalSize, 0);
  ahead->chunkCount = size / chunkSize + (size % chunkSize != 0 ? 1 : 0);
  // Each slot starts on a page: the kernel copies into misaligned buffers far more slowly.
  ahead->slotSize = (std::size_t{chunkSize} + kPageSize - 1) / kPageSize * kPageSize;
  ahead->buffers = allocateArray<unsigned char>(ahead->slotSize * static_cast<std::size_t>(ahead->depth));
  if (!ahead->buffers) return false;
  for (int slot = 0; slot < ahead->depth; ++slot) {
    ahead->chunks[slot].bytes = ahead->buffers.get() + ahead->slotSize * static_cast<std::size_t>(slot);
  }
  if (!threadsAllowed || ahead->chunkCount == 0) return true;
  ahead->reading = true;
  try {
    ahead->worker = std::thread(readAheadLoop, ahead);
  } catch (const std::exception&) {  // no thread, or no memory for one
    ahead->reading = false;  // no thread to be had: the caller reads each chunk itself
  }
  return true;
}

ReadAheadChunk* waitForChunk(ReadAhead* ahead) {
  const std::int64_t index = ahead->consumed;
  if (index >= ahead->chunkCount) return nullptr;
  if (!ahead->worker.joinable()) {
    if (stopAsked(ahead->stop)) return nullptr;
    readChunk(ahead, index);
    return &ahead->chunks[index % ahead->depth];
  }
  std::unique_lock lock(ahead->mutex);
  while (ahead->produced <= index) {
    if (!ahead->reading || stopAsked(ahead->stop)) return nullptr;
    ahead->changed.wait_for(lock, kStopCheckInterval);
  }
  return &ahead->chunks[index % ahead->depth];
}

void releaseChunk(ReadAhead* ahead) {
  {
    std::lock_guard lock(ahead->mutex);
    ++ahead->consumed;
  }
  ahead->changed.notify_all();
}

void stopReadAhead(ReadAhead* ahead) {
  {
    std::lock_guard lock(ahead->mutex);
    ahead->cancelled = true;
  }
  ahead->changed.notify_all();
  if (ahead->worker.joinable()) ahead->worker.join();
}

}  // namespace tarnwick
