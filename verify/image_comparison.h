// Logical comparison of two images, raw or compressed in any mix.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "image/conversion_gate.h"
#include "image/disc_image.h"
#include "image/progress.h"
#include "verify/followed_comparison.h"

namespace tarnwick {

enum class ComparisonOutcome {
  identical,
  different,   // the bytes or sizes differ, or a side is no image or ends early: corrupted
  couldNotRun,  // the system failed the comparison (open, memory, read, close): unverified
};

// Why a comparison ended as it did.
enum class ComparisonFinding {
  identical,
  notAnImage,      // side opens but is no image (different)
  cannotOpen,      // the system failed to open side (couldNotRun)
  sizesDiffer,     // the logical sizes differ (different)
  noMemoryForBuffers,  // no memory for the comparison buffers (couldNotRun)
  cannotRead,      // the system failed a read of side (couldNotRun)
  readSizesDiffer,  // a side ended early (different)
  bytesDiffer,     // (different)
  stopped,         // a stop was requested, or the comparison was abandoned (couldNotRun)
  cannotClose,     // the system failed to close side (couldNotRun)
  noMemory,        // any other allocation failed (couldNotRun)
};

struct Comparison {
  ComparisonOutcome outcome = ComparisonOutcome::couldNotRun;
  ComparisonFinding finding = ComparisonFinding::stopped;
  int side = 0;         // the image a finding is about: 0 the first, 1 the second
  int systemError = 0;  // for cannotOpen, cannotRead and cannotClose
};

// Opens both paths anew (a first part of a part set stands for the whole set) and compares
// their logical sizes and bytes, telling listener how it goes. Every image it opened is
// closed again before it returns.
Comparison compareImageFiles(const char* firstPath, const char* secondPath, const ProgressListener& listener = {});

// What a conversion needs to verify its output while the output is still being committed.
struct ComparisonHooks {
  // Where the second image's files are opened, while they do not have their names yet; null
  // when they do. Messages still use the names.
  const std::vector<std::string>* secondFiles = nullptr;
  // The second image's header, where its file does not carry it yet; else null.
  const unsigned char* secondHeader = nullptr;
  // Once set (by another thread), the comparison stops at the next chunk: couldNotRun.
  const std::atomic<bool>* abandoned = nullptr;
  // Runs when the outcome is known, before the images are closed.
  std::function<void()> beforeClosing;
  // A second image that its conversion is still writing (prepareGrowingCompressedImage,
  // prepareGrowingRawImage), and the gate that says how far it is written. Its bytes are
  // compared as they are written; once it is written, a compressed image's sector map and a
  // raw image's file lengths, and a compressed image's header after beforeClosing, when the
  // commit has written it. The comparison closes its files; the record, whose sector map a
  // compression fills, stays its owner's to free after the conversion.
  DiscImage* growingSecond = nullptr;
  ConversionGate* gate = nullptr;
  // With a growing second image: the first image's bytes come from the conversion's read-ahead
  // through this follower, and the first image is neither opened nor read. The follower is
  // told where the comparison begins and ends.
  FollowedComparison* followed = nullptr;
  ProgressListener listener;
};

// The same for images given as their files: one path is a single file, several are the
// parts of a part set in order.
Comparison compareImageParts(const std::vector<std::string>& first, const std::vector<std::string>& second,
                                    const ComparisonHooks& hooks = {});

// The same for two images their caller opened and keeps open.
Comparison compareOpenImages(const DiscImage* first, const DiscImage* second, const ProgressListener& listener = {});

}  // namespace tarnwick
