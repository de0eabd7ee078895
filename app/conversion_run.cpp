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
namespace {

// The output was created by this run and the converter has closed it; only then is it
// removed, and only while its name still leads to that file: moved away, it is left where it
// went, and a file that took the name since is someone else's. The input is never touched.
// A file that cannot be removed is named, so a damaged output never stays behind unannounced.
void discardOutput(const ConversionRequest& request) {
  Removal removal = removeCreatedFile(request.outputPath, request.outputIdentity);
  disarmOutputRemoval();
  switch (removal.result) {
    case RemovalResult::removed:
      break;
    case RemovalResult::movedOrReplaced:
      printMessage("\"%s\" was moved or replaced since this run created it; it was not deleted.\n",
                   request.outputPath);
      break;
    case RemovalResult::failed:
      printMessage("Unable to delete \"%s\": %s\n", request.outputPath, std::strerror(removal.error));
      break;
  }
}

[[noreturn]] void endByStopSignal(const ConversionRequest& request) {
  closeProgressLine();
  discardOutput(request);
  flushMessages();
  reraiseStopSignal();
}

int failConversion(const ConversionRequest& request, const ConversionResult& result) {
  closeProgressLine();
  printMessage("Conversion failed: %s\n", describeConversionFault(result).c_str());
  discardOutput(request);
  return kExitConversionFailed;
}

// The file itself is synced by the converter; its folder entry must reach the disk too, or a
// power loss can take the whole file away after the run said it was done.
ConversionResult makeEntryDurable(const char* outputPath) {
  if (int error = syncFolderOf(outputPath)) return ConversionResult{ConversionFault::writeOutput, error};
  return {};
}

}  // namespace

int runConversion(const ConversionRequest& request, DiscImage* input, PlatformFile* output) {
  ConversionResult result =
      input->isCompressed ? decompressImage(output, input) : compressImage(input, output);
  if (succeeded(result)) result = makeEntryDurable(request.outputPath);
  if (stopRequested()) endByStopSignal(request);
  if (!succeeded(result)) return failConversion(request, result);
  if (request.skipVerification) {
    disarmOutputRemoval();
    return kExitSuccess;
  }

  ComparisonOutcome outcome = compareImageFiles(request.inputPath, request.outputPath);
  if (stopRequested()) endByStopSignal(request);
  switch (outcome) {
    case ComparisonOutcome::identical:
      disarmOutputRemoval();
      printMessage("Validation successful. No errors detected.\n");
      return kExitSuccess;
    case ComparisonOutcome::different:
      printMessage("Validation failed. \"%s\" is corrupted.\n", request.outputPath);
      discardOutput(request);
      return kExitVerificationFailed;
    case ComparisonOutcome::couldNotRun:
      // The comparison has said why; an output that could not be checked is not kept.
      discardOutput(request);
      return kExitConversionFailed;
  }
  return kExitConversionFailed;
}

}  // namespace tarnwick
