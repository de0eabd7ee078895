#include "app/conversion_run.h"

#include <cstring>

#include "app/exit_status.h"
#include "app/interrupt_signals.h"
#include "convert/compressor.h"
#include "convert/decompressor.h"
#include "image/console.h"
#include "image/stop_request.h"
#include "verify/image_comparison.h"

namespace tarnwick {
namespace {

// The output was created by this run (exclusively, so it is no one else's file) and the
// converter has closed it; only then is it removed. The input is never touched. A file that
// cannot be removed is named, so a damaged output never stays behind unannounced.
void discardOutput(const char* outputPath) {
  if (int error = removeFile(outputPath)) {
    printMessage("Unable to delete \"%s\": %s\n", outputPath, std::strerror(error));
  }
}

[[noreturn]] void endByStopSignal(const char* outputPath) {
  closeProgressLine();
  discardOutput(outputPath);
  flushMessages();
  reraiseStopSignal();
}

}  // namespace

int runConversion(const ConversionRequest& request, DiscImage* input, PlatformFile* output) {
  ConversionResult result =
      input->isCompressed ? decompressImage(output, input) : compressImage(input, output);
  if (stopRequested()) endByStopSignal(request.outputPath);
  if (!succeeded(result)) {
    closeProgressLine();
    printMessage("Conversion failed: %s\n", describeConversionFault(result).c_str());
    discardOutput(request.outputPath);
    return kExitConversionFailed;
  }
  if (request.skipVerification) return kExitSuccess;

  bool verified = verifyImages(request.inputPath, request.outputPath);
  if (stopRequested()) endByStopSignal(request.outputPath);
  if (!verified) {
    printMessage("Validation failed. \"%s\" is corrupted.\n", request.outputPath);
    discardOutput(request.outputPath);
    return kExitVerificationFailed;
  }
  printMessage("Validation successful. No errors detected.\n");
  return kExitSuccess;
}

}  // namespace tarnwick
