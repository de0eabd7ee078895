// The tool's words for what the library's jobs report: their progress lines, and why a
// comparison ended as it did. The library prints nothing; all of its console text is here.
#pragma once

#include <string>
#include <vector>

#include "image/progress.h"
#include "verify/image_comparison.h"

namespace tarnwick {

// The stop value of the tool's jobs: set by its stop signals.
JobStop toolStop();

ProgressListener compressionMessages();
ProgressListener expansionMessages();
ProgressListener hashingMessages();

// Compares two images as compareImageParts does, printing its progress and, when they do not
// compare equal, why. Messages name each image's first file.
ComparisonOutcome compareWithMessages(const std::vector<std::string>& first, const std::vector<std::string>& second,
                                      ComparisonHooks hooks = {});


}  // namespace tarnwick
