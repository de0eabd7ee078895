// How far a conversion has written its output, for a verification that reads the output back
// while it is still being written: close behind the conversion, the input's bytes are still
// in the page cache, so verifying costs no second read of the disk however large the image.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tarnwick {

struct ConversionGate {
  std::mutex mutex;
  std::condition_variable changed;
  // Logical bytes of the output that read back as they will stay; read without the lock by
  // readers that need only a bound, never less than it was.
  std::atomic<std::int64_t> written{0};
  bool finished = false;     // the whole output is written, its sector map too
  bool failed = false;       // the conversion ended without an output
  bool anyoneWaits = false;
};

// The output reads back as it will stay up to writtenEnd logical bytes.
void advanceGate(ConversionGate* gate, std::int64_t writtenEnd);

// The conversion has written everything, or failed: waiters go on.
void finishGate(ConversionGate* gate);
void failGate(ConversionGate* gate);

// Whether the conversion has failed.
bool gateFailed(ConversionGate* gate);

// Waits until the output is written up to end (or wholly, with end negative). False when the
// conversion failed.
bool waitForGate(ConversionGate* gate, std::int64_t end);

// Whether a conversion may be verified while it writes; always, outside tests.
bool verifyingBehindConversionAllowed();

#if TARNWICK_FAULT_INJECTION
// For tests (the test build only) that number every file call of a run: with false, outputs
// are verified after they are written, so that the verification's calls follow the
// conversion's.
void allowVerifyingBehindConversionForTesting(bool allowed);
#endif

}  // namespace tarnwick
