/*
 * Shares the chunks out among worker threads and hands their verdicts back in order. Each worker
 * has a slot for one verdict, guarded by the common mutex: the worker fills it and sets posted,
 * nextChunkVerdict empties it and clears posted. When no threads run, nextChunkVerdict judges the
 * chunk itself in the first worker's buffers. The caller must start the comparison first, then ask
 * for indexes from 0 upwards without gaps.
 */
#include "verify/striped_comparison.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "image/job_stop.h"
#include "image/read_ahead.h"
#include "platform/worker_signals.h"

namespace tarnwick {
namespace {


using Lock = std::unique_lock<std::mutex>;

// Reads chunk index of both images, the first side first, and compares what they delivered.
ChunkVerdict judgeChunk(const StripedComparison& comparison, ComparisonWorker* worker, std::int64_t index) {
  ChunkVerdict verdict;
  verdict.index = index;
  const std::int64_t offset = index * comparison.chunkSize;
  // The last chunk may be shorter: 250 bytes in chunks of 100 give chunk 2 offset 200 and length
  // 50.
  verdict.length = static_cast<std::uint32_t>(
      std::min<std::int64_t>(comparison.chunkSize, comparison.first->logicalSize - offset));
  if (comparison.gate != nullptr && !waitForGate(comparison.gate, offset + verdict.length)) {
    verdict.stopped = true;
    return verdict;
  }
  verdict.first = readDiscImageChecked(comparison.first, worker->firstBytes.get(), verdict.length, offset);
  verdict.second = readDiscImageChecked(comparison.second, worker->secondBytes.get(), verdict.length, offset);
  // After a short read the rest of a buffer may hold an earlier chunk's bytes, so only full reads
  // are compared.
  if (verdict.first.count == verdict.length && verdict.second.count == verdict.length) {
    verdict.bytesEqual = std::memcmp(worker->firstBytes.get(), worker->secondBytes.get(), verdict.length) == 0;
  }
  return verdict;
}

void workLoop(StripedComparison* comparison, int which) {
  keepSignalsFromThisWorker();
  ComparisonWorker* worker = &comparison->workers[which];
  for (std::int64_t index = which; index < comparison->chunkCount; index += comparison->workerCount) {
    if (stopAsked(comparison->stop)) return;
    ChunkVerdict verdict = judgeChunk(*comparison, worker, index);
    Lock lock(comparison->mutex);
    // The chunk is already judged here; waiting for an empty slot keeps it from overwriting a
    // verdict not yet taken.
    comparison->changed.wait(lock, [&] { return comparison->cancelled || !worker->posted; });
    if (comparison->cancelled) return;
    worker->verdict = verdict;
    worker->posted = true;
    lock.unlock();
    comparison->changed.notify_all();
    if (verdict.stopped) return;  // the conversion failed: no later chunk can be read
  }
}

void stopWorkers(StripedComparison* comparison) {
  {
    Lock lock(comparison->mutex);
    // Set under the mutex, so a worker about to sleep cannot miss the wake-up.
    comparison->cancelled = true;
  }
  comparison->changed.notify_all();
  for (ComparisonWorker& worker : comparison->workers) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

void startWorkers(StripedComparison* comparison, int workers) {
  int wanted = static_cast<int>(std::min<std::int64_t>(workers, comparison->chunkCount));
  // Set before any thread starts, because workLoop uses it as its stride.
  comparison->workerCount = wanted;
  for (int which = 0; which < wanted; ++which) {
    try {
      comparison->workers[which].thread = std::thread(workLoop, comparison, which);
    } catch (const std::exception&) {
      // The chunks are dealt out by the number of workers: without all of them, none.
      stopWorkers(comparison);
      // With workerCount at 0, the caller judges every chunk itself.
      comparison->cancelled = false;
      comparison->workerCount = 0;
      return;
    }
  }
}

}  // namespace

StripedComparison::~StripedComparison() { stopWorkers(this); }

bool startStripedComparison(StripedComparison* comparison, const DiscImage* first, const DiscImage* second,
                            std::uint32_t chunkSize, JobStop stop, int workers, ConversionGate* gate) {
  workers = std::clamp(workers, 1, kComparisonWorkers);
  comparison->gate = gate;
  comparison->first = first;
  comparison->second = second;
  comparison->chunkSize = chunkSize;
  comparison->stop = stop;
  std::int64_t size = std::max<std::int64_t>(first->logicalSize, 0);
  // Rounds up: 250 bytes in chunks of 100 make 3 chunks, and an empty image makes none.
  comparison->chunkCount = size / chunkSize + (size % chunkSize != 0 ? 1 : 0);
  const int buffered = readAheadThreadsAllowed() ? workers : 1;
  for (int which = 0; which < buffered; ++which) {
    ComparisonWorker& worker = comparison->workers[which];
    worker.firstBytes = allocateArray<unsigned char>(chunkSize);
    worker.secondBytes = allocateArray<unsigned char>(chunkSize);
    if (!worker.firstBytes || !worker.secondBytes) return false;
  }
  if (readAheadThreadsAllowed() && comparison->chunkCount > 1) startWorkers(comparison, workers);
  return true;
}

bool nextChunkVerdict(StripedComparison* comparison, std::int64_t index, ChunkVerdict* verdict) {
  if (comparison->workerCount == 0) {
    if (stopAsked(comparison->stop)) return false;
    *verdict = judgeChunk(*comparison, &comparison->workers[0], index);
    return !verdict->stopped;
  }
  ComparisonWorker* worker = &comparison->workers[index % comparison->workerCount];
  Lock lock(comparison->mutex);
  // The wait is timed because a worker that sees the stop leaves without posting or notifying.
  while (!worker->posted) {
    if (stopAsked(comparison->stop)) return false;
    comparison->changed.wait_for(lock, kStopCheckInterval);
  }
  *verdict = worker->verdict;
  worker->posted = false;
  lock.unlock();
  // Workers and caller share one condition variable, so all are woken and each rechecks its own
  // condition.
  comparison->changed.notify_all();
  return !verdict->stopped;
}

}  // namespace tarnwick
