// Compares the logical bytes of two images of one size chunk by chunk on several threads at
// once: worker k reads and compares chunks k, k + n, k + 2n, ... of both images, while the
// caller takes their verdicts strictly in order. The verdict of each chunk, and so the first
// difference found, the progress shown and where the comparison stops, are exactly those of
// comparing the chunks one after the other; only the time moves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "image/allocation.h"
#include "image/conversion_gate.h"
#include "image/disc_image.h"
#include "image/job_stop.h"

namespace tarnwick {

inline constexpr int kComparisonWorkers = 4;

// What one chunk of both images held.
struct ChunkVerdict {
  std::int64_t index = -1;
  std::uint32_t length = 0;  // logical bytes asked of each side
  ImageRead first;
  ImageRead second;
  bool bytesEqual = false;  // only meaningful when both reads delivered length bytes
  bool stopped = false;     // the conversion the second image comes from failed first
};

struct ComparisonWorker {
  AlignedArray<unsigned char> firstBytes;
  AlignedArray<unsigned char> secondBytes;
  ChunkVerdict verdict;  // the newest one, not yet taken while posted is set
  bool posted = false;
  std::thread thread;
};

struct StripedComparison {
  StripedComparison() = default;
  StripedComparison(const StripedComparison&) = delete;
  StripedComparison& operator=(const StripedComparison&) = delete;
  ~StripedComparison();  // stops and joins the workers

  const DiscImage* first = nullptr;
  const DiscImage* second = nullptr;
  std::uint32_t chunkSize = 0;
  std::int64_t chunkCount = 0;
  JobStop stop;
  ConversionGate* gate = nullptr;  // when the second image is still being written
  int workerCount = 0;  // threads working; with none, the caller compares each chunk itself
  ComparisonWorker workers[kComparisonWorkers];

  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
};

// Prepares comparing first and second (of one logical size) in chunks of chunkSize and starts
// up to workers workers. With a gate, each chunk is read once the second image is written up
// to its end. False when the buffers cannot be allocated.
bool startStripedComparison(StripedComparison* comparison, const DiscImage* first, const DiscImage* second,
                            std::uint32_t chunkSize, JobStop stop, int workers = kComparisonWorkers,
                            ConversionGate* gate = nullptr);

// The verdict of the next chunk in order; false when the stop was asked before it was found.
bool nextChunkVerdict(StripedComparison* comparison, std::int64_t index, ChunkVerdict* verdict);

}  // namespace tarnwick
