/*
 * Creates a conversion's output files, gives them their final names once written and synced, and
 * takes them back when the run fails. The steps share one vector of CreatedOutput, whose identity
 * and named flag tell a later removal which file is meant and where to find it. After a failure
 * elsewhere has closed the files, forgetClosedFiles must run before discardCreatedOutputs, which
 * closes whatever is still recorded.
 */
#include "convert/created_outputs.h"

#include <cerrno>

namespace tarnwick {

int createOutputs(const std::vector<std::string>& paths, std::vector<CreatedOutput>* outputs) {
  outputs->reserve(outputs->size() + paths.size());
  for (const std::string& path : paths) {
    CreatedOutput& output = outputs->emplace_back();
    output.path = path;
    if (int error = createUnfinishedFile(path.c_str(), &output.file, &output.identity, &output.unfinished)) {
      // The failed entry goes, so a later cleanup sees only files that were created.
      outputs->pop_back();
      return error;
    }
  }
  return 0;
}

JobResult nameOutputs(std::vector<CreatedOutput>* outputs) {
  for (std::size_t i = outputs->size(); i-- > 0;) {
    CreatedOutput& output = (*outputs)[i];
    // With three outputs the order is 2, 1, sync, 0, sync: the first name cannot reach the disk
    // ahead of the others.
    if (i == 0 && outputs->size() > 1) {
      if (int error = syncFolderOf(output.path.c_str())) return JobResult{Fault::syncFolder, error, i};
    }
    if (int error = nameFinishedFile(output.path.c_str(), &output.unfinished, output.identity)) {
      if (error == kNamedAnotherFile) return JobResult{Fault::namedAnotherFile, EEXIST, i};
      if (error == kNamedUnchecked) {
        // Recorded as named despite the error, so that removeOutput looks under path and not the
        // working path.
        output.named = true;
        return JobResult{Fault::noMemory, ENOMEM, i};
      }
      Fault fault = error == EEXIST ? Fault::nameTaken : error == kNotTheFileWritten ? Fault::outputMovedOrReplaced : Fault::nameOutput;
      return JobResult{fault, error, i};
    }
    output.named = true;
  }
  // The files themselves were synced by the commit; their folder entries must reach the disk
  // too, or a power loss can take a whole file away after the run said it was done.
  if (outputs->empty()) return {};
  if (int error = syncFolderOf(outputs->front().path.c_str())) return JobResult{Fault::syncFolder, error, 0};
  return {};
}

JobResult removeOutput(CreatedOutput* output) {
  dropUnfinishedFile(&output->unfinished);
  if (!output->named && !output->unfinished.temporaryName) return {};
  Removal removal = removeCreatedFile(currentPathOf(*output).c_str(), output->identity);
  switch (removal.result) {
    case RemovalResult::removed:
      return {};
    case RemovalResult::movedOrReplaced:
      return JobResult{Fault::outputMovedOrReplaced, 0};
    case RemovalResult::failed:
      break;
  }
  return JobResult{Fault::removeOutput, removal.error};
}

void forgetClosedFiles(std::vector<CreatedOutput>* outputs) {
  for (CreatedOutput& output : *outputs) output.file = PlatformFile{};
}

void discardCreatedOutputs(std::vector<CreatedOutput>* outputs, RemovalReport report) {
  // A separate pass, so that every file is closed before the first removal.
  for (CreatedOutput& output : *outputs) closeFile(&output.file);
  for (CreatedOutput& output : *outputs) {
    JobResult removal = removeOutput(&output);
    if (report != nullptr) report(output, removal);
  }
}

}  // namespace tarnwick
