// Reads the logical bytes of one image in consecutive chunks on a thread of its own, a few
// chunks ahead of the caller, so the disk stays busy while the caller hashes, compares or
// writes the chunk before. The chunks, their order and every read's result are exactly those
// of reading them in the caller; only the time of the reads moves.
//
// Followers see every chunk too, each on a thread of its own and at its own pace (the hashes
// of a dump's record): a chunk goes back to the reader only once the caller has released it
// and every follower is done with it, so the slowest of them sets the pace, not their sum.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "image/allocation.h"
#include "image/compressed_format.h"
#include "image/disc_image.h"
#include "image/job_stop.h"

namespace tarnwick {

struct ReadAheadChunk {
  unsigned char* bytes = nullptr;  // room for a whole chunk; the caller may write past length
  std::int64_t offset = 0;
  std::uint32_t length = 0;  // logical bytes asked for: the chunk size, less at the end
  ImageRead read;            // what the read delivered
};

// Looks at every chunk the read delivered whole, in order, reading its bytes only: the caller
// may be using them at the same time. A chunk that came up short is not shown to it, and
// after one no later chunk is either: the job fails on that chunk.
struct ChunkFollower {
  void (*follow)(void* context, const unsigned char* bytes, std::uint32_t length) = nullptr;
  void* context = nullptr;
};

// The chunk the jobs stream an image in: a megabyte keeps system calls and hand-overs between
// threads few (four thousand for a 4 GiB image) while a chunk still fits the processor's cache
// beside the next.
inline constexpr std::uint32_t kStreamChunkSize = 32 * kWriterBlockSize;

inline constexpr int kMaxReadAheadDepth = 16;
inline constexpr int kMaxChunkFollowers = 4;

// One image's read-ahead. Start it with startReadAhead; it stops and joins its threads when
// it goes out of scope. Where no thread can be had, the chunks are read, and followed, in the
// caller instead.
struct ReadAhead {
  ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  const DiscImage* image = nullptr;
  std::uint32_t chunkSize = 0;
  // Where the reader reads, when it reads the image once: a view of image.
  DiscImage readOnceView;
  bool readsOnce = false;
  JobStop stop;  // once asked, no more chunks are read or handed out
  int depth = 0;
  std::int64_t chunkCount = 0;
  std::size_t slotSize = 0;
  StreamBuffer buffers;
  ReadAheadChunk chunks[kMaxReadAheadDepth];
  ChunkFollower followers[kMaxChunkFollowers];
  int followerCount = 0;

  // Threads waiting for one kind of change; a change with none of them asleep wakes nobody.
  struct Waiters {
    std::condition_variable signal;
    int sleepers = 0;
  };

  std::mutex mutex;
  Waiters chunkRead;  // the caller and the followers: a chunk was read, or reading ended
  Waiters chunkDone;  // the reader, and waitForFollowers: a chunk was released or followed
  std::int64_t produced = 0;  // chunks read so far
  std::int64_t taken = 0;     // chunks handed to the caller
  std::int64_t released = 0;  // chunks the caller handed back
  std::int64_t followed[kMaxChunkFollowers] = {};  // chunks each follower is done with
  bool reading = false;       // the reader thread is (or may still be) reading
  bool cancelled = false;     // the caller wants no more chunks
  std::thread reader;
  std::thread followerThreads[kMaxChunkFollowers];  // none when a follower runs in the caller
};

// Starts reading image in chunks of chunkSize, at most depth chunks ahead (1 to
// kMaxReadAheadDepth), until stop is asked, with up to kMaxChunkFollowers followers. With
// readOnce, and where the image's files allow it (openReadOnceView), the chunks are read so
// that the page cache is left as it was: for an image read once, that nothing reads again.
// False when the buffers cannot be allocated.
bool startReadAhead(ReadAhead* ahead, const DiscImage* image, std::uint32_t chunkSize, int depth,
                    JobStop stop = {}, const ChunkFollower* followers = nullptr, int followerCount = 0,
                    bool readOnce = false);

// The next chunk in order, once it has been read; null when the stop was asked before it
// was, or when every chunk has been handed out. The chunk stays the caller's until
// releaseChunk; the caller may hold up to depth chunks at once.
ReadAheadChunk* waitForChunk(ReadAhead* ahead);

// Hands the oldest chunk the caller holds back for reuse; it may be called from another
// thread than waitForChunk, though only one thread at a time.
void releaseChunk(ReadAhead* ahead);

// Waits until every follower has seen every chunk up to the first short one. False when the
// stop was asked first.
bool waitForFollowers(ReadAhead* ahead);

// Stops reading and following and waits for the threads; the destructor does the same.
void stopReadAhead(ReadAhead* ahead);

// Whether readers may work on threads of their own; always, outside tests.
bool readAheadThreadsAllowed();

#if TARNWICK_FAULT_INJECTION
// For tests (the test build only): with false, read-aheads started from now on, and every
// other reader that asks readAheadThreadsAllowed, read and follow in the caller, no thread.
void allowReadAheadThreadsForTesting(bool allowed);
#endif

}  // namespace tarnwick
