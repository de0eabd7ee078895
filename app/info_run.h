// The -info run: what an image is, without converting it, from its header and sector map
// (and, for a .qpk, the few most shared stored blocks, to find the block of zeros): as
// "Key: value" lines, or with -json as one JSON object.
#pragma once

#include <string>
#include <vector>

#include "image/disc_image.h"

namespace tarnwick {

// files: the image's files (one, or the parts of a set). Returns the exit status: 0, or
// kExitConversionFailed when the record beside the image exists but cannot be read.
int runInfo(const std::vector<std::string>& files, const DiscImage* image, bool partSet, bool json);

}  // namespace tarnwick
