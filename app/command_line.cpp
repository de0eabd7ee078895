#include "app/command_line.h"

#include <cerrno>
#include <string>

#include "app/conversion_run.h"
#include "app/exit_status.h"
#include "app/output_path.h"
#include "app/version.h"
#include "image/disc_image.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/stop_signals.h"

namespace tarnwick {
namespace {

constexpr const char* kUsageLines[] = {
    ("Tarnwick " TARNWICK_VERSION),
    "Lossless compression and decompression for Wii U dumps.",
    "",
    "Usage:",
    "Tarnwick <game.wud/game.qpk> [-noverify]",
    "",
    "Parameters:",
    "-noverify       Skip the file validation step at the end",
};

constexpr const char* kNoVerifyOption = "-noverify";

bool equalsIgnoringAsciiCase(const char* text, const char* expected) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  for (; *text != '\0' && *expected != '\0'; ++text, ++expected) {
    if (lower(static_cast<unsigned char>(*text)) != lower(static_cast<unsigned char>(*expected))) {
      return false;
    }
  }
  return *text == *expected;
}

}  // namespace

int runCommandLine(int argc, const char* const* argv) {
  if (argc < 2) {
    for (const char* line : kUsageLines) printMessage("%s\n", line);
    return kExitSuccess;
  }
  ConversionRequest request;
  request.inputPath = argv[1];
  for (int i = 2; i < argc; ++i) {
    if (!equalsIgnoringAsciiCase(argv[i], kNoVerifyOption)) {
      printMessage("Unknown option: %s\n", argv[i]);
      return kExitBadArguments;
    }
    request.skipVerification = true;
  }
  if (request.inputPath[0] == '-') {
    printMessage("Invalid input file\n");
    return kExitBadArguments;
  }

  OwnedDiscImage input(openDiscImage(request.inputPath));
  if (!input) {
    printMessage("Unable to open input file \"%s\"\n", request.inputPath);
    return kExitCannotOpenInput;
  }
  const char* extension;
  if (input->isCompressed) {
    printMessage("Mode: Decompress\n");
    extension = ".wud";
  } else {
    printMessage("Mode: Compress\n");
    extension = ".qpk";
  }
  std::string outputPath = deriveOutputPath(request.inputPath, extension);
  if (pathExists(outputPath.c_str())) {
    printMessage("Output file \"%s\" already exists.\n", outputPath.c_str());
    return kExitOutputExists;
  }

  // From here on a signal must not leave a half-written output behind.
  installStopHandlers();
  PlatformFile output;
  if (int error = createFileExclusively(outputPath.c_str(), &output, &request.outputIdentity)) {
    // Something appeared at the name since the test above; it is not ours to touch.
    if (error == EEXIST) {
      printMessage("Output file \"%s\" already exists.\n", outputPath.c_str());
      return kExitOutputExists;
    }
    printMessage("Unable to create output file\n");
    return kExitCannotCreateOutput;
  }
  printMessage("Input:\n%s\nOutput:\n%s\n", request.inputPath, outputPath.c_str());
  request.outputPath = outputPath.c_str();
  // Armed only now that the file is known to be this run's own.
  armOutputRemoval(request.outputPath, request.outputIdentity);
  return runConversion(request, input.get(), &output);
}

}  // namespace tarnwick
