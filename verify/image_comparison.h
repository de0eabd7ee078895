// Logical comparison of two images, raw or compressed in any mix.
#pragma once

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

// True when both paths open and hold the same image.
bool verifyImages(const char* firstPath, const char* secondPath);

}  // namespace tarnwick
