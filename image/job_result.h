// How a step of the library ended, one kind of value for all of them: a job (a conversion,
// hashing), opening an image, naming or removing an output. What failed, which file it was
// at, and the system's reason. The library words none of it: the tool (app/run_messages) and
// the C interface (api/errors) each choose their words.
#pragma once

#include <cstddef>

#include "image/disc_image.h"
#include "platform/file.h"

namespace tarnwick {

enum class Fault {
  none,
  // opening an image
  cannotOpen,  // the system refused to open it; systemError says why
  notAnImage,  // it opened but holds no image
  badPartSet,  // its parts do not make a set; the opener tells the problem
  // a job
  readInput,          // the input failed to read; systemError says why
  truncatedInput,     // the input delivered fewer bytes than its size promises
  writeOutput,        // writing the output failed; systemError says why
  closeOutput,        // closing the output failed; systemError says why
  inputTooLarge,      // more blocks than the 32-bit sector map can describe
  noMemoryForTables,  // the per-block tables could not be allocated
  noMemory,           // any other allocation failed (buffers, names, threads)
  hashLibrary,        // the hash library failed
  interrupted,        // the job's stop was asked
  // naming and removing an output
  syncFolder,             // the folder of the output could not be synced; systemError says why
  nameTaken,              // something took the output's name while the run worked
  nameOutput,             // the finished output could not be given its name; systemError says why
  outputMovedOrReplaced,  // the output's name no longer leads to the file this run created
  namedAnotherFile,       // the name, once given, leads to a file another program put in its place
  removeOutput,           // the output could not be removed; systemError says why
};

struct JobResult {
  Fault fault = Fault::none;
  int systemError = 0;
  std::size_t file = 0;  // the step's file the fault is at: an output, or a part of the input
};

inline bool succeeded(const JobResult& result) {
  return result.fault == Fault::none;
}

// What a read that came up short means: an error of the system, or a file that ends before
// the bytes its size promises.
JobResult shortReadFault(const ImageRead& read);

// Success when the read delivered all wanted bytes, else what its shortfall means.
inline JobResult checkWholeRead(const ImageRead& read, std::uint32_t wanted) {
  return read.count == wanted ? JobResult{} : shortReadFault(read);
}

// The converters' last step on every path: closes output, and on success reports a failed
// close as the result.
JobResult closeConvertedOutput(PlatformFile* output, JobResult result);

// The same for an output of several files, closed in order; the first failed close counts.
JobResult closeConvertedOutputs(PlatformFile* outputs, std::size_t count, JobResult result);

}  // namespace tarnwick
