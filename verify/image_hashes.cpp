/*
 * Computes an image's hashes in a single pass over its logical bytes. A read-ahead delivers the
 * chunks, and the hashes take part as its followers, so the loop does no hashing itself. It waits
 * for a chunk, checks its read and hands it back. Only when the followers are through may the
 * hashes be collected.
 */
#include "verify/image_hashes.h"

#include "image/read_ahead.h"
#include "image/stream_hashes.h"

namespace tarnwick {
namespace {

constexpr int kReadAheadChunks = 8;

ProgressReport reportOf(ProgressStage stage, std::int64_t done, std::int64_t total, int permille = 0) {
  ProgressReport report;
  report.stage = stage;
  report.permille = permille;
  report.bytesDone = done;
  report.bytesTotal = total;
  return report;
}

}  // namespace

JobResult hashImage(const DiscImage* image, ImageHashes* hashes, const ProgressListener& listener) {
  // Declared before input, which is given its followers, so each return destroys input first.
  StreamHashes stream;
  if (!startStreamHashes(&stream)) return JobResult{Fault::hashLibrary, 0};
  ReadAhead input;
  if (!startReadAhead(&input, image, kStreamChunkSize, kReadAheadChunks, listener.stop, stream.followers,
                      kHashCount)) {
    return JobResult{Fault::noMemory, 0};
  }
  ProgressThrottle progress{0};
  for (std::int64_t offset = 0; offset < image->logicalSize;) {
    bool goOn = true;
    // Told before the next chunk is awaited, so offset counts only chunks whose reads were
    // checked.
    if (int shown = nextProgressToShow(&progress, offset, image->logicalSize); shown >= 0) {
      goOn = tellProgress(listener, reportOf(ProgressStage::advanced, offset, image->logicalSize, shown));
    }
    ReadAheadChunk* chunk = !goOn || stopAsked(listener.stop) ? nullptr : waitForChunk(&input);
    if (chunk == nullptr) return JobResult{Fault::interrupted, 0};
    if (JobResult result = checkWholeRead(chunk->read, chunk->length); !succeeded(result)) return result;
    offset += chunk->length;
    releaseChunk(&input);
  }
  if (!waitForFollowers(&input)) return JobResult{Fault::interrupted, 0};
  // The answer is ignored: with all bytes read, the hashes are still collected.
  tellProgress(listener, reportOf(ProgressStage::finished, image->logicalSize, image->logicalSize));
  if (!finishStreamHashes(&stream, hashes)) return JobResult{Fault::hashLibrary, 0};
  return {};
}

}  // namespace tarnwick
