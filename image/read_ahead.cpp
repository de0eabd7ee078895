#include "image/read_ahead.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "image/job_stop.h"
#include "platform/worker_signals.h"

namespace tarnwick {
namespace {

#if TARNWICK_FAULT_INJECTION
bool threadsAllowed = true;  // tests turn the threads off to compare with reading in the caller
#else
constexpr bool threadsAllowed = true;
#endif


using Lock = std::unique_lock<std::mutex>;

using Waiters = ReadAhead::Waiters;

template <typename Ready>
void sleepUntil(Waiters* waiters, Lock& lock, Ready ready) {
  ++waiters->sleepers;
  waiters->signal.wait(lock, ready);
  --waiters->sleepers;
}

// Sleeps until a change of the kind waiters wait for, or the stop check's interval has passed.
void sleepAWhile(Waiters* waiters, Lock& lock) {
  ++waiters->sleepers;
  waiters->signal.wait_for(lock, kStopCheckInterval);
  --waiters->sleepers;
}

// Called with the lock held, after a change the waiters may be waiting for; the lock is let
// go. Threads hand chunks over tens of thousands of times a run, and most of the time nobody
// sleeps: those hand-overs then wake nobody. A change wakes only the threads that wait for
// its kind, so that a follower done with a chunk does not wake the caller, nor a released
// chunk the followers.
void announceChange(Waiters* waiters, Lock& lock) {
  bool anyoneSleeps = waiters->sleepers > 0;
  lock.unlock();
  if (anyoneSleeps) waiters->signal.notify_all();
}

bool wholeRead(const ReadAheadChunk& chunk) { return chunk.read.count == chunk.length; }

// The first chunk some thread still uses; the reader may fill any slot before it plus depth.
std::int64_t oldestInUse(const ReadAhead& ahead) {
  std::int64_t oldest = ahead.released;
  for (int which = 0; which < ahead.followerCount; ++which) oldest = std::min(oldest, ahead.followed[which]);
  return oldest;
}

void readChunk(ReadAhead* ahead, std::int64_t index) {
  ReadAheadChunk& chunk = ahead->chunks[index % ahead->depth];
  chunk.offset = index * ahead->chunkSize;
  chunk.length = static_cast<std::uint32_t>(
      std::min<std::int64_t>(ahead->chunkSize, ahead->image->logicalSize - chunk.offset));
  const DiscImage* from = ahead->readsOnce ? &ahead->readOnceView : ahead->image;
  chunk.read = readDiscImageChecked(from, chunk.bytes, chunk.length, chunk.offset);
}

void readAheadLoop(ReadAhead* ahead) {
  keepSignalsFromThisWorker();
  for (std::int64_t index = 0; index < ahead->chunkCount; ++index) {
    {
      Lock lock(ahead->mutex);
      sleepUntil(&ahead->chunkDone, lock,
                 [&] { return ahead->cancelled || index - oldestInUse(*ahead) < ahead->depth; });
      if (ahead->cancelled) break;
    }
    if (stopAsked(ahead->stop)) break;
    readChunk(ahead, index);
    Lock lock(ahead->mutex);
    ahead->produced = index + 1;
    announceChange(&ahead->chunkRead, lock);
  }
  // The caller and the followers may wait for chunks that will not come, and waitForFollowers
  // for followers that have seen all there is.
  {
    Lock lock(ahead->mutex);
    ahead->reading = false;
  }
  ahead->chunkRead.signal.notify_all();
  ahead->chunkDone.signal.notify_all();
}

// A follower is done with a short chunk and with everything after it.
void followChunk(ReadAhead* ahead, int which, std::int64_t index, std::int64_t* followedTo) {
  const ReadAheadChunk& chunk = ahead->chunks[index % ahead->depth];
  if (!wholeRead(chunk)) {
    *followedTo = ahead->chunkCount;
    return;
  }
  const ChunkFollower& follower = ahead->followers[which];
  follower.follow(follower.context, chunk.bytes, chunk.length);
  *followedTo = index + 1;
}

void followLoop(ReadAhead* ahead, int which) {
  keepSignalsFromThisWorker();
  for (std::int64_t index = 0; index < ahead->chunkCount;) {
    {
      Lock lock(ahead->mutex);
      sleepUntil(&ahead->chunkRead, lock,
                 [&] { return ahead->cancelled || ahead->produced > index || !ahead->reading; });
      if (ahead->cancelled || ahead->produced <= index) return;
    }
    std::int64_t followedTo = index;
    followChunk(ahead, which, index, &followedTo);
    Lock lock(ahead->mutex);
    ahead->followed[which] = followedTo;
    announceChange(&ahead->chunkDone, lock);
    index = followedTo;
  }
}

// Followers without a thread of their own see each chunk as the caller releases it.
void followInCaller(ReadAhead* ahead, std::int64_t index) {
  for (int which = 0; which < ahead->followerCount; ++which) {
    if (ahead->followerThreads[which].joinable() || ahead->followed[which] != index) continue;
    std::int64_t followedTo = index;
    followChunk(ahead, which, index, &followedTo);
    Lock lock(ahead->mutex);
    ahead->followed[which] = followedTo;
  }
}

void startThreads(ReadAhead* ahead) {
  ahead->reading = true;
  try {
    ahead->reader = std::thread(readAheadLoop, ahead);
  } catch (const std::exception&) {  // no thread, or no memory for one
    ahead->reading = false;  // the caller reads each chunk itself, and follows it
    return;
  }
  for (int which = 0; which < ahead->followerCount; ++which) {
    try {
      ahead->followerThreads[which] = std::thread(followLoop, ahead, which);
    } catch (const std::exception&) {
      // This follower and the ones after it follow in the caller.
      break;
    }
  }
}

}  // namespace

bool readAheadThreadsAllowed() { return threadsAllowed; }

#if TARNWICK_FAULT_INJECTION
void allowReadAheadThreadsForTesting(bool allowed) { threadsAllowed = allowed; }
#endif

ReadAhead::~ReadAhead() { stopReadAhead(this); }

bool startReadAhead(ReadAhead* ahead, const DiscImage* image, std::uint32_t chunkSize, int depth, JobStop stop,
                    const ChunkFollower* followers, int followerCount, bool readOnce) {
  ahead->image = image;
  ahead->stop = stop;
  ahead->chunkSize = chunkSize;
  ahead->depth = std::clamp(depth, 1, kMaxReadAheadDepth);
  std::int64_t size = std::max<std::int64_t>(image->logicalSize, 0);
  ahead->chunkCount = size / chunkSize + (size % chunkSize != 0 ? 1 : 0);
  ahead->followerCount = std::clamp(followerCount, 0, kMaxChunkFollowers);
  std::copy_n(followers, ahead->followerCount, ahead->followers);
  // Each slot starts on a page: the kernel copies into misaligned buffers far more slowly.
  ahead->slotSize = (std::size_t{chunkSize} + kPageSize - 1) / kPageSize * kPageSize;
  ahead->buffers = allocateStreamBuffer(ahead->slotSize * static_cast<std::size_t>(ahead->depth));
  if (!ahead->buffers) return false;
  for (int slot = 0; slot < ahead->depth; ++slot) {
    ahead->chunks[slot].bytes = ahead->buffers.get() + ahead->slotSize * static_cast<std::size_t>(slot);
  }
  // Slots start on a page and chunks on a multiple of it: every read of a chunk but its tail
  // lets go of whole pages.
  if (readOnce && chunkSize % kReadOnceAlignment == 0 && kPageSize % kReadOnceAlignment == 0) {
    ahead->readsOnce = openReadOnceView(*image, &ahead->readOnceView);
  }
  if (threadsAllowed && ahead->chunkCount > 0) startThreads(ahead);
  return true;
}

ReadAheadChunk* waitForChunk(ReadAhead* ahead) {
  const std::int64_t index = ahead->taken;
  if (index >= ahead->chunkCount) return nullptr;
  if (!ahead->reader.joinable()) {
    // Without a reader every follower follows in the caller; a slot comes free only when a
    // chunk is released.
    if (stopAsked(ahead->stop)) return nullptr;
    {
      Lock lock(ahead->mutex);
      if (index - oldestInUse(*ahead) >= ahead->depth) return nullptr;  // the caller holds them all
    }
    readChunk(ahead, index);
    Lock lock(ahead->mutex);
    ahead->produced = index + 1;
    ahead->taken = index + 1;
    return &ahead->chunks[index % ahead->depth];
  }
  Lock lock(ahead->mutex);
  while (ahead->produced <= index) {
    if (!ahead->reading || stopAsked(ahead->stop)) return nullptr;
    sleepAWhile(&ahead->chunkRead, lock);
  }
  ahead->taken = index + 1;
  return &ahead->chunks[index % ahead->depth];
}

void releaseChunk(ReadAhead* ahead) {
  std::int64_t index;
  {
    Lock lock(ahead->mutex);
    index = ahead->released;
  }
  followInCaller(ahead, index);
  Lock lock(ahead->mutex);
  ahead->released = index + 1;
  announceChange(&ahead->chunkDone, lock);
}

bool waitForFollowers(ReadAhead* ahead) {
  Lock lock(ahead->mutex);
  for (;;) {
    bool allDone = true;
    bool allStuck = true;  // every follower that is not done has seen all that was read
    for (int which = 0; which < ahead->followerCount; ++which) {
      if (ahead->followed[which] >= ahead->chunkCount) continue;
      allDone = false;
      if (ahead->followed[which] < ahead->produced) allStuck = false;
    }
    if (allDone) return true;
    if ((allStuck && !ahead->reading) || ahead->cancelled || stopAsked(ahead->stop)) return false;
    sleepAWhile(&ahead->chunkDone, lock);
  }
}

void stopReadAhead(ReadAhead* ahead) {
  {
    std::lock_guard lock(ahead->mutex);
    ahead->cancelled = true;
  }
  ahead->chunkRead.signal.notify_all();
  ahead->chunkDone.signal.notify_all();
  if (ahead->reader.joinable()) ahead->reader.join();
  for (std::thread& follower : ahead->followerThreads) {
    if (follower.joinable()) follower.join();
  }
  if (ahead->readsOnce) {
    ahead->readsOnce = false;
    closeReadOnceView(&ahead->readOnceView);
  }
}

}  // namespace tarnwick
