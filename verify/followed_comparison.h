// The comparison of a compression's output with its input that takes the input's bytes from
// the compression's own read-ahead, as one of its followers, instead of reading the input a
// second time: the input can then be read once, leaving the page cache as it was, however
// large it is.
//
// The follower reads each chunk's logical bytes back from the output once the gate has passed
// them and compares them with the chunk. The comparison's own thread reports what it found in
// the comparison's chunks (which do not fall on the read-ahead's), so that it says, chunk for
// chunk, what a comparison reading both images would say.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "image/allocation.h"
#include "image/conversion_gate.h"
#include "image/disc_image.h"
#include "image/read_ahead.h"

namespace tarnwick {

// What the follower met first where the bytes stopped being equal.
enum class FollowedEvent {
  none,
  bytesDiffer,  // at `at`
  readFailed,   // the output's read stopped at `at`, with systemError (0: the file ends there)
  stopped,      // the conversion ended first
};

struct FollowedFinding {
  FollowedEvent event = FollowedEvent::none;
  std::int64_t at = 0;
  int systemError = 0;
};

struct FollowedComparison {
  FollowedComparison() = default;
  FollowedComparison(const FollowedComparison&) = delete;
  FollowedComparison& operator=(const FollowedComparison&) = delete;

  AlignedArray<unsigned char> outputBytes;  // one chunk of the output, read back
  std::uint32_t bufferSize = 0;

  std::mutex mutex;
  std::condition_variable changed;
  enum class Stage { waiting, comparing, ended } stage = Stage::waiting;
  const DiscImage* output = nullptr;  // while comparing
  // A raw output that is read around its holes is read in pieces as the bytes expected say
  // (readBackAsExpected): the bytes expected to be data through outputAsData, which reads
  // without asking the file system where the holes are.
  bool readsAsExpected = false;
  DiscImage outputAsData;
  ConversionGate* gate = nullptr;
  std::int64_t verdictChunk = 0;  // the comparison's chunk size, which findings are told in
  bool reading = false;           // the follower is reading the output
  std::int64_t followedEnd = 0;   // the input's bytes seen so far
  std::int64_t equalEnd = 0;      // the bytes found equal, from the first on
  // The comparison's thread is woken once the equal bytes reach this, or on a finding: not
  // for every chunk, which would cost a wake-up per megabyte.
  std::int64_t wakeAt = 0;
  // A difference whose chunk the output has not been read to the end of yet: a failed read
  // there would be what that chunk says.
  bool differencePending = false;
  std::int64_t differenceAt = 0;
  FollowedFinding finding;
};

// Gets the comparison ready for chunks of up to chunkSize bytes of a conversion that tells gate
// how far it has written; false without memory.
bool prepareFollowedComparison(FollowedComparison* comparison, std::uint32_t chunkSize, ConversionGate* gate);

// The follower to give the compression's read-ahead.
ChunkFollower followerOf(FollowedComparison* comparison);

// The comparison's thread has opened output, as large as the input: the follower compares from
// now on. Findings are told in chunks of verdictChunk bytes.
void beginFollowedComparison(FollowedComparison* comparison, const DiscImage* output, std::uint32_t verdictChunk);

// The follower reads the output no more (it skips the chunks still to come), once a read under
// way is over; before the output is closed, and on every path of the comparison's thread.
void endFollowedComparison(FollowedComparison* comparison);

// What the follower found so far: the bytes equal up to *equalEnd, and its finding. Unless
// they already reach end, waits up to timeout for them to reach wakeAt (at least end) or for a
// finding.
FollowedFinding waitForFollowedBytes(FollowedComparison* comparison, std::int64_t end, std::int64_t wakeAt,
                                     std::chrono::milliseconds timeout, std::int64_t* equalEnd);

}  // namespace tarnwick
