// Verification of an output whose commit is still under way, on a thread of its own: it
// reads the output from the page cache while the disk is still writing it, so the two
// overlap. An output can be verified closer still, while it is being written
// (growingOutput and gate): the output is then read back right behind the writer, and the
// input's bytes come from the conversion's read-ahead (following), or, where that cannot be
// had, from a second read of the input close behind. Its text is held back until its outcome is
// known to stand, and its images stay open until the commit has succeeded, so the run prints
// and calls the system in the same order as when verifying after the commit; a commit that
// fails abandons it, unheard.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "verify/image_comparison.h"

namespace tarnwick {

struct ConcurrentVerification {
  ConcurrentVerification() = default;
  ConcurrentVerification(const ConcurrentVerification&) = delete;
  ConcurrentVerification& operator=(const ConcurrentVerification&) = delete;
  ~ConcurrentVerification();  // abandons a verification still running

  std::vector<std::string> inputPaths;
  std::vector<std::string> outputPaths;  // the output's names, for the messages
  std::vector<std::string> outputFiles;  // where its files open until they have those names
  const unsigned char* outputHeader = nullptr;  // while the output's file lacks it, else null
  // The output while it is written, or null; freed after the worker ends, as a
  // compression fills its sector map.
  OwnedDiscImage growingOutput;
  ConversionGate* gate = nullptr;  // how far it is written, with growingOutput
  // With following, the input's bytes come from the conversion's read-ahead, which has
  // followerOf(&followed) among its followers; the input is not read again.
  FollowedComparison followed;
  bool following = false;

  std::mutex mutex;
  std::condition_variable decided;
  bool committed = false;  // the commit succeeded: go on and close the images
  std::atomic<bool> abandoned{false};
  ComparisonOutcome outcome = ComparisonOutcome::couldNotRun;
  std::thread worker;
};

// Starts verifying the output against the input. False when no thread can be had; the
// caller then verifies after the commit, as compareImageParts.
bool startConcurrentVerification(ConcurrentVerification* verification);

// The commit succeeded: lets the verification finish and returns its outcome. Its text is
// still held: the caller prints it (releaseHeldMessages) where the outcome stands, or forgets
// it (discardHeldMessages) where the comparison is to be made again.
ComparisonOutcome finishConcurrentVerification(ConcurrentVerification* verification);

// Stops the verification and waits for it; nothing it said or says is printed.
void abandonConcurrentVerification(ConcurrentVerification* verification);

}  // namespace tarnwick
