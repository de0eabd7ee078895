// The -hash run: CRC32, MD5 and SHA-1 of the input's logical bytes, checked against the
// dump's own hash record when one lies beside the input.
#pragma once

#include <string>

#include "image/disc_image.h"

namespace tarnwick {

// Prints the hashes and the record's verdict and returns the exit status: 0, or
// kExitHashesDiffer, or kExitConversionFailed when the image cannot be read. With json the
// hashes and the verdict are one JSON object, without progress; failures keep their words.
int runHashing(const std::string& inputPath, const DiscImage* image, bool partSet, bool json = false);

}  // namespace tarnwick
