// Logical comparison of two images, raw or compressed in any mix.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick {

enum class ComparisonOutcome {
  identical,
  different,   // the bytes or sizes differ, or a side is no image or ends early: corrupted
  couldNotRun,  // the system failed the comparison (open, memory, read, close): unverified
};

// Opens both paths anew (a first part of a part set stands for the whole set) and compares
// their logical sizes and bytes, printing progress and,
// when they do not compare equal, why. Every image it opened is closed again before it
// returns.
ComparisonOutcome compareImageFiles(const char* firstPath, const char* secondPath);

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
};

// The same for images given as their files: one path is a single file, several are the
// parts of a part set in order. Messages name each image's first file.
ComparisonOutcome compareImageParts(const std::vector<std::string>& first, const std::vector<std::string>& second,
                                    const ComparisonHooks& hooks = {});

// True when both paths open and hold the same image.
bool verifyImages(const char* firstPath, const char* secondPath);

}  // namespace tarnwick
