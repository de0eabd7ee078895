// The run after the output exists: convert, verify, keep or delete the output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/hash_record.h"
#include "convert/output_transaction.h"
#include "image/disc_image.h"
#include "platform/file.h"
#include "verify/files_as_opened.h"

namespace tarnwick {

struct ConversionRequest {
  std::vector<std::string> inputPaths;  // one file, or the parts of a part set
  FilesAsOpened inputAsOpened;          // the input's files as they were when opened
  OutputTransaction output;  // one file, or the parts of a split expansion
  std::int64_t partSize = 0;           // a split expansion's part size, else 0
  bool skipVerification = false;
  // The dump's record beside the input, checked against the hashes of the bytes the run
  // reads (compressing) or writes (expanding) after the run's last line; empty when none.
  std::string recordPath;
  HashRecord record;
  std::string ignoredRecordPath;  // a record that holds no hashes, named after the last line
  std::string newRecordPath;      // -record: written from those hashes, beside the output
  std::string dumpName;           // the input's file name, as a new record names the dump
};

// Converts input into the outputs (created by this run, empty) in the direction the input
// calls for, makes them durable, verifies unless skipped, and returns the exit status. The
// outputs are deleted unless the run succeeds; on a stop signal they are deleted and the
// signal is raised again. Only the files this run created are ever deleted. Hashes that
// differ from the record keep the output (it holds the dump as it is) and give
// kExitHashesDiffer.
int runConversion(ConversionRequest& request, DiscImage* input);

// Removes the outputs, each only while its name still leads to the file this run created,
// and says so where one was moved or replaced or cannot be removed.
void discardOutputs(ConversionRequest& request);

}  // namespace tarnwick
