// The run after the output exists: convert, verify, keep or delete the output.
#pragma once

#include "image/disc_image.h"
#include "platform/file.h"

namespace tarnwick {

struct ConversionRequest {
  const char* inputPath = nullptr;
  const char* outputPath = nullptr;
  FileIdentity outputIdentity;  // the file this run created at outputPath
  bool skipVerification = false;
};

// Converts input into output (created by this run, empty) in the direction the input calls
// for, makes it durable, verifies unless skipped, and returns the exit status. The output is
// deleted unless the run succeeds; on a stop signal it is deleted and the signal is raised
// again. Only the file this run created is ever deleted.
int runConversion(const ConversionRequest& request, DiscImage* input, PlatformFile* output);

}  // namespace tarnwick
