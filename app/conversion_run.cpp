#include "app/conversion_run.h"

#include <cstring>
#include <limits>

#include "app/concurrent_verification.h"
#include "app/exit_status.h"
#include "convert/compressor.h"
#include "convert/decompressor.h"
#include "convert/output_commit.h"
#include "platform/console.h"
#include "platform/stop_request.h"
#include "platform/stop_signals.h"
#include "verify/image_comparison.h"

namespace tarnwick {

// The outputs were created by this run and the converter has closed them; only then are they
// removed, and only while their names still lead to those files: moved away, a file is left
// where it went, and a file that took the name since is someone else's. The input is never
// touched. A file that cannot be removed is named, so a damaged output never stays behind
// unannounced.
void discardOutputs(const ConversionRequest& request) {
  for (const CreatedOutput& output : request.outputs) {
    Removal removal = removeCreatedFile(output.path.c_str(), output.identity);
    switch (removal.result) {
      case RemovalResult::removed:
        break;
      case RemovalResult::movedOrReplaced:
        printMessage("\"%s\" was moved or replaced since this run created it; it was not deleted.\n",
                     output.path.c_str());
        break;
      case RemovalResult::failed:
        printMessage("Unable to delete \"%s\": %s\n", output.path.c_str(), std::strerror(removal.error));
        break;
    }
  }
  disarmOutputRemoval();
}

namespace {

[[noreturn]] void endByStopSignal(const ConversionRequest& request) {
  closeProgressLine();
  discardOutputs(request);
  flushMessages();
  reraiseStopSignal();
}

int failConversion(const ConversionRequest& request, const ConversionResult& result) {
  closeProgressLine();
  printMessage("Conversion failed: %s\n", describeConversionFault(result).c_str());
  discardOutputs(request);
  return kExitConversionFailed;
}

// The file itself is synced by the commit; its folder entry must reach the disk too, or a
// power loss can take the whole file away after the run said it was done.
ConversionResult makeEntryDurable(const char* outputPath) {
  if (int error = syncFolderOf(outputPath)) return ConversionResult{ConversionFault::writeOutput, error};
  return {};
}

// Writes the output's bytes; putting them on the disk is left to the commit. The converters
// take the open files side by side.
ConversionResult writeOutput(ConversionRequest& request, DiscImage* input, std::vector<PlatformFile>* files,
                             OutputCommit* commit) {
  for (const CreatedOutput& output : request.outputs) files->push_back(output.file);
  ConversionResult result;
  if (!input->isCompressed) {
    result = writeCompressedImage(input, files->data(), commit);
  } else {
    std::int64_t partSize = request.partSize > 0 ? request.partSize : std::numeric_limits<std::int64_t>::max();
    result = writeDecompressedParts(files->data(), files->size(), partSize, input, commit);
  }
  for (CreatedOutput& output : request.outputs) output.file = PlatformFile{};  // closed by the converter or the commit
  return result;
}

}  // namespace

int runConversion(ConversionRequest& request, DiscImage* input) {
  std::vector<PlatformFile> files;
  OutputCommit commit;
  ConversionResult result = writeOutput(request, input, &files, &commit);
  // Exactly the files this run read and wrote, whatever else now lies beside them.
  std::vector<std::string> outputPaths;
  for (const CreatedOutput& output : request.outputs) outputPaths.push_back(output.path);

  // While the disk takes the output, verification reads it back from the page cache.
  ConcurrentVerification verification;
  bool verifying = false;
  if (succeeded(result)) {
    startOutputCommit(&commit);
    if (!request.skipVerification && !stopRequested()) {
      verification.inputPaths = request.inputPaths;
      verification.outputPaths = outputPaths;
      verification.outputHeader = pendingHeader(commit);
      verifying = startConcurrentVerification(&verification);
    }
    result = finishOutputCommit(&commit);
  }
  if (succeeded(result)) result = makeEntryDurable(request.outputs.front().path.c_str());
  if (stopRequested()) {
    abandonConcurrentVerification(&verification);
    endByStopSignal(request);
  }
  if (!succeeded(result)) {
    abandonConcurrentVerification(&verification);
    return failConversion(request, result);
  }
  if (request.skipVerification) {
    disarmOutputRemoval();
    return kExitSuccess;
  }

  ComparisonOutcome outcome = verifying ? finishConcurrentVerification(&verification)
                                        : compareImageParts(request.inputPaths, outputPaths);
  if (stopRequested()) endByStopSignal(request);
  switch (outcome) {
    case ComparisonOutcome::identical:
      disarmOutputRemoval();
      printMessage("Validation successful. No errors detected.\n");
      return kExitSuccess;
    case ComparisonOutcome::different:
      printMessage("Validation failed. \"%s\" is corrupted.\n", request.outputs.front().path.c_str());
      discardOutputs(request);
      return kExitVerificationFailed;
    case ComparisonOutcome::couldNotRun:
      // The comparison has said why; an output that could not be checked is not kept.
      discardOutputs(request);
      return kExitConversionFailed;
  }
  return kExitConversionFailed;
}

}  // namespace tarnwick
