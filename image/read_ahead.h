// Reads the logical bytes of one image in consecutive chunks on a thread of its own, a few
// chunks ahead of the caller, so the disk stays busy while the caller hashes, compares or
// writes the chunk before. The chunks, their order and every read's result are exactly those
// of reading them in the caller; only the time of the reads moves.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "image/allocation.h"
#include "image/disc_image.h"
#include "image/job_stop.h"

namespace tarnwick {

struct ReadAheadChunk {
  unsigned char* bytes = nullptr;  // room for a whole chunk; the caller may write into it
  std::int64_t offset = 0;
  std::uint32_t length = 0;  // logical bytes asked for: the chunk size, less at the end
  ImageRead read;            // what the read delivered
};

inline constexpr int kMaxReadAheadDepth = 16;

// One image's read-ahead. Start it with startReadAhead; it stops and joins its thread when it
// goes out of scope. Where no thread can be had, the chunks are read in the caller instead.
struct ReadAhead {
  ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  const DiscImage* image = nullptr;
  std::uint32_t chunkSize = 0;
  JobStop stop;  // once asked, no more chunks are read or handed out
  int depth = 0;
  std::int64_t chunkCount = 0;
  std::size_t slotSize = 0;
  AlignedArray<unsigned char> buffers;
  ReadAheadChunk chunks[kMaxReadAheadDepth];

  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t produced = 0;  // chunks read so far
  std::int64_t consumed = 0;  // chunks handed back by the caller
  bool reading = false;       // the thread is (or may still be) reading
  bool cancelled = false;     // the caller wants no more chunks
  std::thread worker;
};

// Starts reading image in chunks of chunkSize, at most depth chunks ahead (1 to
// kMaxReadAheadDepth), until stop is asked. False when the buffers cannot be allocated.
bool startReadAhead(ReadAhead* ahead, const DiscImage* image, std::uint32_t chunkSize, int depth,
                    JobStop stop = {});

// The next chunk in order, once it has been read; null when the stop was asked before it
// was. The chunk stays the caller's until releaseChunk.
ReadAheadChunk* waitForChunk(ReadAhead* ahead);

// Hands the chunk that waitForChunk returned last back for reuse.
void releaseChunk(ReadAhead* ahead);

// Stops reading and waits for the thread; the destructor does the same.
void stopReadAhead(ReadAhead* ahead);

#if TARNWICK_FAULT_INJECTION
// For tests (the test build only): with false, read-aheads started from now on read in the
// caller, no thread.
void allowReadAheadThreadsForTesting(bool allowed);
#endif

}  // namespace tarnwick
