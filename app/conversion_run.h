// The run after the output exists: convert, verify, keep or delete the output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/disc_image.h"
#include "platform/file.h"

namespace tarnwick {

// A file this run created, open for writing until the converter closes it. It has no name
// of its own (or only a temporary one) until it is finished; then it gets path.
struct CreatedOutput {
  std::string path;
  FileIdentity identity;
  PlatformFile file;
  UnfinishedFile unfinished;
  bool named = false;  // path now names it
};

struct ConversionRequest {
  std::vector<std::string> inputPaths;  // one file, or the parts of a part set
  std::vector<CreatedOutput> outputs;  // one file, or the parts of a split expansion
  std::int64_t partSize = 0;           // a split expansion's part size, else 0
  bool skipVerification = false;
};

// Converts input into the outputs (created by this run, empty) in the direction the input
// calls for, makes them durable, verifies unless skipped, and returns the exit status. The
// outputs are deleted unless the run succeeds; on a stop signal they are deleted and the
// signal is raised again. Only the files this run created are ever deleted.
int runConversion(ConversionRequest& request, DiscImage* input);

// Removes the outputs, each only while its name still leads to the file this run created,
// and says so where one was moved or replaced or cannot be removed.
void discardOutputs(ConversionRequest& request);

}  // namespace tarnwick
