// How a conversion ended. The converters report a cause; the front end words the message.
#pragma once

#include <string>

namespace tarnwick {

enum class ConversionFault {
  none,
  readInput,       // the input failed to read; systemError says why
  truncatedInput,  // the input delivered fewer bytes than its size promises
  writeOutput,     // writing the output failed; systemError says why
  closeOutput,     // closing the output failed; systemError says why
  inputTooLarge,   // more blocks than the 32-bit sector map can describe
  outOfMemory,     // the per-block tables could not be allocated
  interrupted,     // a stop was requested by a signal
};

struct ConversionResult {
  ConversionFault fault = ConversionFault::none;
  int systemError = 0;
};

inline bool succeeded(const ConversionResult& result) {
  return result.fault == ConversionFault::none;
}

// The cause in a few words with the system's reason, e.g.
// "cannot write the output: No space left on device".
std::string describeConversionFault(const ConversionResult& result);

}  // namespace tarnwick
