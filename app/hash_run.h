// The -hash run: CRC32, MD5 and SHA-1 of the input's logical bytes, checked against the
// dump's own hash record when one lies beside the input.
#pragma once

#include <string>

#include "image/disc_image.h"

namespace tarnwick {

// Prints the hashes and the record's verdict and returns the exit status: 0, or
// kExitHashesDiffer, or kExitConversionFailed when the image cannot be read.
int runHashing(const std::string& inputPath, const DiscImage* image, bool partSet);

}  // namespace tarnwick
