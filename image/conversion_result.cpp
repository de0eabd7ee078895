/*
 * Turns short reads and failed closes into results; closing one output is the array version with a
 * count of one.
 */
#include "image/conversion_result.h"

namespace tarnwick {

ConversionResult shortReadFault(const ImageRead& read) {
  if (read.error != 0) return ConversionResult{ConversionFault::readInput, read.error};
  return ConversionResult{ConversionFault::truncatedInput, 0};
}

ConversionResult closeConvertedOutput(PlatformFile* output, ConversionResult result) {
  return closeConvertedOutputs(output, 1, result);
}

ConversionResult closeConvertedOutputs(PlatformFile* outputs, std::size_t count, ConversionResult result) {
  int closeError = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Runs for every output even after a failure, so none stays open.
    int error = closeFile(&outputs[i]);
    if (closeError == 0) closeError = error;
  }
  // An earlier fault wins: writeOutput stays the result even if a close fails too.
  if (succeeded(result) && closeError != 0) result = ConversionResult{ConversionFault::closeOutput, closeError};
  return result;
}

}  // namespace tarnwick
