#include "app/conversion_run.h"

#include <cstring>

#include "app/exit_status.h"
#include "convert/compressor.h"
#include "convert/decompressor.h"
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

// The file itself is synced by the converter; its folder entry must reach the disk too, or a
// power loss can take the whole file away after the run said it was done.
ConversionResult makeEntryDurable(const char* outputPath) {
  if (int error = syncFolderOf(outputPath)) return ConversionResult{ConversionFault::writeOutput, error};
  return {};
}

// The converters take the open files side by side.
ConversionResult convert(ConversionRequest& request, DiscImage* input) {
  std::vector<PlatformFile> files;
  for (const CreatedOutput& output : request.outputs) files.push_back(output.file);
  ConversionResult result;
  if (!input->isCompressed) {
    result = compressImage(input, &files[0]);
  } else if (request.partSize > 0) {
    result = decompressImageToParts(files.data(), files.size(), request.partSize, input);
  } else {
    result = decompressImage(&files[0], input);
  }
  for (CreatedOutput& output : request.outputs) output.file = PlatformFile{};  // closed by the converter
  return result;
}

}  // namespace

int runConversion(ConversionRequest& request, DiscImage* input) {
  ConversionResult result = convert(request, input);
  if (succeeded(result)) result = makeEntryDurable(request.outputs.front().path.c_str());
  if (stopRequested()) endByStopSignal(request);
  if (!succeeded(result)) return failConversion(request, result);
  if (request.skipVerification) {
    disarmOutputRemoval();
    return kExitSuccess;
  }

  // Exactly the files this run read and wrote, whatever else now lies beside them.
  std::vector<std::string> outputPaths;
  for (const CreatedOutput& output : request.outputs) outputPaths.push_back(output.path);
  ComparisonOutcome outcome = compareImageParts(request.inputPaths, outputPaths);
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
