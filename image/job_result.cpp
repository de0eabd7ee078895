/*
 * Maps short reads and failed closes to a JobResult, closing the outputs even when the job already
 * failed.
 */
#include "image/job_result.h"

namespace tarnwick {

JobResult shortReadFault(const ImageRead& read) {
  if (read.error != 0) return JobResult{Fault::readInput, read.error};
  return JobResult{Fault::truncatedInput, 0};
}

JobResult closeConvertedOutput(PlatformFile* output, JobResult result) {
  return closeConvertedOutputs(output, 1, result);
}

JobResult closeConvertedOutputs(PlatformFile* outputs, std::size_t count, JobResult result) {
  int closeError = 0;
  for (std::size_t i = 0; i < count; ++i) {
    int error = closeFile(&outputs[i]);
    // Keeps the first nonzero error: closes returning 0, 5, 28 leave 5.
    if (closeError == 0) closeError = error;
  }
  if (succeeded(result) && closeError != 0) result = JobResult{Fault::closeOutput, closeError};
  return result;
}

}  // namespace tarnwick
