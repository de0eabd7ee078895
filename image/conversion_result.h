// How a job of the library (a conversion, hashing) ended: a cause and the system's reason. The
// jobs report it; the tool and the C interface word it each in their own way.
#pragma once

#include "image/disc_image.h"
#include "platform/file.h"

namespace tarnwick {

enum class ConversionFault {
  none,
  readInput,       // the input failed to read; systemError says why
  truncatedInput,  // the input delivered fewer bytes than its size promises
  writeOutput,     // writing the output failed; systemError says why
  closeOutput,     // closing the output failed; systemError says why
  nameOutput,      // the finished output could not be given its name; systemError says why
  inputTooLarge,   // more blocks than the 32-bit sector map can describe
  noMemoryForTables,  // the per-block tables could not be allocated
  noMemory,           // any other allocation failed (buffers, names, threads)
  hashLibrary,     // the hash library failed
  interrupted,     // a stop was requested by a signal
};

struct ConversionResult {
  ConversionFault fault = ConversionFault::none;
  int systemError = 0;
};

inline bool succeeded(const ConversionResult& result) {
  return result.fault == ConversionFault::none;
}

// What a read that came up short means: an error of the system, or a file that ends before
// the bytes its size promises.
ConversionResult shortReadFault(const ImageRead& read);

// Success when the read delivered all wanted bytes, else what its shortfall means.
inline ConversionResult checkWholeRead(const ImageRead& read, std::uint32_t wanted) {
  return read.count == wanted ? ConversionResult{} : shortReadFault(read);
}

// The converters' last step on every path: closes output, and on success reports a failed
// close as the result.
ConversionResult closeConvertedOutput(PlatformFile* output, ConversionResult result);

// The same for an output of several files, closed in order; the first failed close counts.
ConversionResult closeConvertedOutputs(PlatformFile* outputs, std::size_t count, ConversionResult result);

}  // namespace tarnwick
