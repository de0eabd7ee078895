// Logical comparison of two images, raw or compressed in any mix.
#pragma once

namespace tarnwick {

// Opens both paths anew and compares their logical sizes and bytes, printing progress and,
// on a difference, what kind it was. True when both open and hold the same image. Every
// image it opened is closed again before it returns.
bool verifyImages(const char* firstPath, const char* secondPath);

}  // namespace tarnwick
