// The files a conversion creates. Each has no name of its own (or only a temporary one) until
// it is finished; then the parts of a set get their names from the last to the first, so a
// set exists on the disk only once every part of it does. The tool and the C interface both
// create, name and remove their outputs through these steps; each words the outcome itself.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "image/job_result.h"
#include "platform/file.h"

namespace tarnwick {

// A file this run created, open for writing until the converter closes it.
struct CreatedOutput {
  std::string path;  // its name once finished
  FileIdentity identity;
  PlatformFile file;
  UnfinishedFile unfinished;
  bool named = false;  // path now names it
};

// Creates an output for each path in place in outputs, so that whatever happens next finds it
// there to clean up. Returns 0, or the system's error number of the first that could not be
// created (the ones before it stay in outputs, their files open).
int createOutputs(const std::vector<std::string>& paths, std::vector<CreatedOutput>* outputs);

// Names the finished, synced outputs, never replacing anything: from the last to the first,
// the folder synced before the first of several, and again after the last. Fails with
// nameTaken when something took a name meanwhile, outputMovedOrReplaced when an output's
// temporary name no longer leads to the file this run wrote, syncFolder or nameOutput
// otherwise; file is
// the output the failed step was for. On success every output is named and the names are on
// the disk.
JobResult nameOutputs(std::vector<CreatedOutput>* outputs);

// Removes one output this run created, only while its name still leads to that file. An
// unnamed file goes with its keeper; one that never got a name anywhere is simply removed.
// Fails with outputMovedOrReplaced or removeOutput.
JobResult removeOutput(CreatedOutput* output);

// Where the output is now: its name once named, else its working path.
inline const std::string& currentPathOf(const CreatedOutput& output) {
  return output.named ? output.path : output.unfinished.workingPath;
}

// The converter (on failure) or the commit has closed the outputs' files: forgets them, so
// nothing closes them twice.
void forgetClosedFiles(std::vector<CreatedOutput>* outputs);

// A failed or stopped run's last step for its outputs: closes each file still open, then
// removes the output (close before delete: a file is removed only once nothing of this run
// writes to it). report, when not null, hears the outcome of each removal, to word it.
using RemovalReport = void (*)(const CreatedOutput& output, const JobResult& removal);
void discardCreatedOutputs(std::vector<CreatedOutput>* outputs, RemovalReport report);

}  // namespace tarnwick
