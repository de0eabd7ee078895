// The program's exit statuses. A POSIX shell sees the negative ones as 256 + status.
#pragma once

namespace tarnwick {

enum ExitStatus : int {
  // usage shown, converted (and verified unless skipped), -hash done (and matching), -info done
  kExitSuccess = 0,
  // an unknown option, an input path starting with '-', -split with a raw input, -record with a
  // .qpk, options that cannot go together, -json without -info or -hash, -out without its folder
  kExitBadArguments = -1,
  // the input is no image that can be opened, or its part set does not fit together
  kExitCannotOpenInput = -2,
  // an output cannot be created, or the folder of -out is not an existing folder
  kExitCannotCreateOutput = -3,
  // something of an output's name already exists, or took the name while the run worked
  kExitOutputExists = -4,
  // verification failed; the output has been deleted
  kExitVerificationFailed = -5,
  // the conversion failed or verification could not run (the output has been deleted); or -hash
  // could not read the image or its record, or -info the record
  kExitConversionFailed = -6,
  // the image does not match the dump's record: with -hash, or while converting (output kept)
  kExitHashesDiffer = -7,
};

}  // namespace tarnwick
