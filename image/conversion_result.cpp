#include "image/conversion_result.h"

#include <cstring>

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
    int error = closeFile(&outputs[i]);
    if (closeError == 0) closeError = error;
  }
  if (succeeded(result) && closeError != 0) result = ConversionResult{ConversionFault::closeOutput, closeError};
  return result;
}

std::string describeConversionFault(const ConversionResult& result) {
  auto withReason = [&](const char* what) {
    return std::string(what) + ": " + std::strerror(result.systemError);
  };
  switch (result.fault) {
    case ConversionFault::none:
      return "no fault";
    case ConversionFault::readInput:
      return withReason("cannot read the input");
    case ConversionFault::truncatedInput:
      return "cannot read the input: it is truncated or damaged";
    case ConversionFault::writeOutput:
      return withReason("cannot write the output");
    case ConversionFault::closeOutput:
      return withReason("cannot close the output");
    case ConversionFault::nameOutput:
      return withReason("cannot name the output");
    case ConversionFault::inputTooLarge:
      return "the input has more blocks than a compressed image can hold";
    case ConversionFault::outOfMemory:
      return "not enough memory for the block tables";
    case ConversionFault::memoryExhausted:
      return "not enough memory";
    case ConversionFault::hashLibrary:
      return "the hash library failed";
    case ConversionFault::interrupted:
      return "interrupted";
  }
  return "unknown fault";
}

}  // namespace tarnwick
