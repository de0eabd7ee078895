#include "image/stream_hashes.h"

#include <exception>
#include <thread>

#include "platform/worker_signals.h"

namespace tarnwick {
namespace {

constexpr DigestKind kKinds[kStreamHashCount] = {DigestKind::crc32, DigestKind::md5, DigestKind::sha1};

// About a millisecond of looking before going to sleep.
constexpr int kSpins = 2000;

template <typename Ready>
bool spinUntil(Ready ready) {
  for (int i = 0; i < kSpins; ++i) {
    if (ready()) return true;
    std::this_thread::yield();
  }
  return ready();
}

void update(StreamHashes* hashes, int which, const unsigned char* bytes, std::size_t size) {
  if (!updateDigest(hashes->digests[which].get(), bytes, size)) hashes->failed[which] = true;
}

// Each thread feeds every piece to its own hash. The caller hands out one piece at a time and
// waits until all three are done with it before the bytes change.
void hashOnThread(StreamHashes* hashes, int which) {
  keepSignalsFromThisWorker();
  std::uint64_t seen = 0;
  for (;;) {
    const unsigned char* bytes;
    std::size_t size;
    auto ready = [&] { return hashes->finished.load() || hashes->generation.load() != seen; };
    spinUntil(ready);
    {
      std::unique_lock lock(hashes->mutex);
      hashes->changed.wait(lock, ready);
      if (hashes->generation.load() == seen) return;  // finished, nothing new
      seen = hashes->generation.load();
      bytes = hashes->bytes;
      size = hashes->size;
    }
    update(hashes, which, bytes, size);
    if (hashes->busy.fetch_sub(1) == 1) {
      // The last one done: a caller that went to sleep is woken under the lock, so the wake-up
      // cannot fall between its look and its sleep.
      std::lock_guard lock(hashes->mutex);
      hashes->changed.notify_all();
    }
  }
}

void stopThreads(StreamHashes* hashes) {
  {
    std::lock_guard lock(hashes->mutex);
    hashes->finished.store(true);
  }
  hashes->changed.notify_all();
  for (int which = 0; which < hashes->started; ++which) hashes->threads[which].join();
  hashes->started = 0;
}

}  // namespace

StreamHashes::~StreamHashes() { stopThreads(this); }

bool startStreamHashes(StreamHashes* hashes) {
  for (int which = 0; which < kStreamHashCount; ++which) {
    hashes->digests[which] = startDigest(kKinds[which]);
    if (!hashes->digests[which]) return false;
  }
  for (int which = 0; which < kStreamHashCount; ++which) {
    try {
      hashes->threads[which] = std::thread(hashOnThread, hashes, which);
      ++hashes->started;
    } catch (const std::exception&) {  // no thread, or no memory for one: hash in the caller
      stopThreads(hashes);
      hashes->finished.store(false);
      break;
    }
  }
  return true;
}

void startHashing(StreamHashes* hashes, const unsigned char* bytes, std::size_t size) {
  if (hashes->started < kStreamHashCount) {
    for (int which = 0; which < kStreamHashCount; ++which) update(hashes, which, bytes, size);
    return;
  }
  {
    std::lock_guard lock(hashes->mutex);
    hashes->bytes = bytes;
    hashes->size = size;
    hashes->busy.store(kStreamHashCount);
    hashes->generation.fetch_add(1);
  }
  hashes->changed.notify_all();
}

void waitForHashing(StreamHashes* hashes) {
  auto done = [&] { return hashes->busy.load() == 0; };
  if (spinUntil(done)) return;
  std::unique_lock lock(hashes->mutex);
  hashes->changed.wait(lock, done);
}

bool finishStreamHashes(StreamHashes* hashes, ImageHashes* result) {
  waitForHashing(hashes);
  stopThreads(hashes);
  unsigned char crc32[digestSize(DigestKind::crc32)];
  unsigned char* results[kStreamHashCount] = {crc32, result->md5.data(), result->sha1.data()};
  for (int which = 0; which < kStreamHashCount; ++which) {
    if (hashes->failed[which] || !finishDigest(hashes->digests[which].get(), results[which])) return false;
  }
  result->crc32 = std::uint32_t{crc32[0]} << 24 | std::uint32_t{crc32[1]} << 16 | std::uint32_t{crc32[2]} << 8 | crc32[3];
  return true;
}

std::string toHex(const unsigned char* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

}  // namespace tarnwick
