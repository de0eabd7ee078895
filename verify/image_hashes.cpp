#include "verify/image_hashes.h"

#include <condition_variable>
#include <mutex>
#include <exception>
#include <thread>

#include "image/progress.h"
#include "image/read_ahead.h"
#include "platform/digests.h"
#include "platform/stop_request.h"
#include "platform/stop_signals.h"

namespace tarnwick {
namespace {

constexpr std::uint32_t kChunkSize = 1 << 20;
constexpr int kReadAheadChunks = 8;
constexpr int kHashCount = 3;

constexpr DigestKind kHashKinds[kHashCount] = {DigestKind::crc32, DigestKind::md5, DigestKind::sha1};

// One hash's state; each takes every chunk in turn.
struct HashState {
  Digest digest;
  bool failed = false;

  void update(const unsigned char* bytes, std::size_t size) {
    if (!updateDigest(digest.get(), bytes, size)) failed = true;
  }
};

// Three workers, each feeding every chunk to its own hash. The caller hands out one chunk at
// a time and waits until all three are done with it, so a chunk's buffer is never reused
// while a worker reads it; the read-ahead keeps the next chunks coming meanwhile.
struct HashWorkers {
  std::mutex mutex;
  std::condition_variable changed;
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  std::uint64_t generation = 0;  // one per chunk handed out
  int busy = 0;                  // workers still on the current chunk
  bool finished = false;
  HashState* states = nullptr;
  std::thread threads[kHashCount];
  int started = 0;
};

void workerLoop(HashWorkers* workers, int which) {
  keepStopSignalsFromThisThread();
  std::uint64_t seen = 0;
  for (;;) {
    const unsigned char* bytes;
    std::size_t size;
    {
      std::unique_lock lock(workers->mutex);
      workers->changed.wait(lock, [&] { return workers->finished || workers->generation != seen; });
      if (workers->generation == seen) return;  // finished, nothing new
      seen = workers->generation;
      bytes = workers->bytes;
      size = workers->size;
    }
    workers->states[which].update(bytes, size);
    {
      std::lock_guard lock(workers->mutex);
      --workers->busy;
    }
    workers->changed.notify_all();
  }
}

// Hashes one chunk on all workers, or in the caller where no thread could be started.
void hashChunk(HashWorkers* workers, const unsigned char* bytes, std::size_t size) {
  if (workers->started < kHashCount) {
    for (int which = 0; which < kHashCount; ++which) workers->states[which].update(bytes, size);
    return;
  }
  std::unique_lock lock(workers->mutex);
  workers->bytes = bytes;
  workers->size = size;
  workers->busy = kHashCount;
  ++workers->generation;
  workers->changed.notify_all();
  workers->changed.wait(lock, [&] { return workers->busy == 0; });
}

void stopWorkers(HashWorkers* workers) {
  {
    std::lock_guard lock(workers->mutex);
    workers->finished = true;
  }
  workers->changed.notify_all();
  for (int which = 0; which < workers->started; ++which) workers->threads[which].join();
}

bool startWorkers(HashWorkers* workers) {
  for (int which = 0; which < kHashCount; ++which) {
    try {
      workers->threads[which] = std::thread(workerLoop, workers, which);
      ++workers->started;
    } catch (const std::exception&) {  // no thread, or no memory for one
      stopWorkers(workers);  // hash in the caller instead
      workers->started = 0;
      workers->finished = false;
      return false;
    }
  }
  return true;
}

ProgressReport reportOf(ProgressStage stage, std::int64_t done, std::int64_t total, int permille = 0) {
  ProgressReport report;
  report.stage = stage;
  report.permille = permille;
  report.bytesDone = done;
  report.bytesTotal = total;
  return report;
}

}  // namespace

std::string toHex(const unsigned char* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

ConversionResult hashImage(const DiscImage* image, ImageHashes* hashes, const ProgressListener& listener) {
  HashState states[kHashCount];
  for (int which = 0; which < kHashCount; ++which) {
    states[which].digest = startDigest(kHashKinds[which]);
    if (!states[which].digest) return ConversionResult{ConversionFault::hashLibrary, 0};
  }

  ReadAhead input;
  if (!startReadAhead(&input, image, kChunkSize, kReadAheadChunks)) {
    return ConversionResult{ConversionFault::memoryExhausted, 0};
  }
  HashWorkers workers;
  workers.states = states;
  startWorkers(&workers);
  ConversionResult result;
  ProgressThrottle progress{0};
  for (std::int64_t offset = 0; offset < image->logicalSize;) {
    bool goOn = true;
    if (int shown = nextProgressToShow(&progress, offset, image->logicalSize); shown >= 0) {
      goOn = tellProgress(listener, reportOf(ProgressStage::advanced, offset, image->logicalSize, shown));
    }
    ReadAheadChunk* chunk = stopRequested() || !goOn ? nullptr : waitForChunk(&input);
    if (chunk == nullptr) {
      result = ConversionResult{ConversionFault::interrupted, 0};
      break;
    }
    if (result = checkWholeRead(chunk->read, chunk->length); !succeeded(result)) break;
    hashChunk(&workers, chunk->bytes, chunk->length);
    offset += chunk->length;
    releaseChunk(&input);
  }
  stopWorkers(&workers);
  if (!succeeded(result)) return result;
  tellProgress(listener, reportOf(ProgressStage::finished, image->logicalSize, image->logicalSize));

  unsigned char crc32[digestSize(DigestKind::crc32)];
  unsigned char* results[kHashCount] = {crc32, hashes->md5.data(), hashes->sha1.data()};
  for (int which = 0; which < kHashCount; ++which) {
    if (states[which].failed || !finishDigest(states[which].digest.get(), results[which])) {
      return ConversionResult{ConversionFault::hashLibrary, 0};
    }
  }
  hashes->crc32 = std::uint32_t{crc32[0]} << 24 | std::uint32_t{crc32[1]} << 16 | std::uint32_t{crc32[2]} << 8 | crc32[3];
  return {};
}

}  // namespace tarnwick
