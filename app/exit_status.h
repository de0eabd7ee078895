// The program's exit statuses. A POSIX shell sees the negative ones as 256 + status.
#pragma once

namespace tarnwick {

enum ExitStatus : int {
  kExitSuccess = 0,            // usage shown, or converted (and verified unless skipped)
  kExitBadArguments = -1,      // unknown option, or an input path starting with '-'
  kExitCannotOpenInput = -2,   // the input is no image that can be opened
  kExitCannotCreateOutput = -3,
  kExitOutputExists = -4,
  kExitVerificationFailed = -5,  // the output has been deleted
  kExitConversionFailed = -6,    // or verification could not run; the output has been deleted
  kExitHashesDiffer = -7,        // -hash: the image does not match the dump's hash record
};

}  // namespace tarnwick
