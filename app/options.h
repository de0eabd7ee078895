// The tool's options as data: each option's name, what it sets and whether it takes a value,
// and the pairs that cannot be used together. Parsing allocates nothing, so a run that finds
// no memory still knows what it was asked to do.
#pragma once

namespace tarnwick {

struct Options {
  bool skipVerification = false;  // -noverify
  bool hash = false;              // -hash
  bool split = false;             // -split
  bool info = false;              // -info
  bool json = false;              // -json
  bool record = false;            // -record: write a record beside the output where the input has none
  const char* outputFolder = "";  // -out: where the outputs go instead of beside the input
};

// Whether -out named a folder.
inline bool outputFolderGiven(const Options& options) { return options.outputFolder[0] != '\0'; }

// Reads the options after the input (argv[2] on), ASCII case ignored. Returns 0, or the exit
// status after printing why: an unknown option, an option without its value (an empty
// one counts as none), or an option with a value given twice.
int parseOptions(int argc, const char* const* argv, Options* options);

// Returns 0, or the exit status after printing why the options do not go together: a pair of
// them that cannot be used together, or -json without -info or -hash.
int refuseConflictingOptions(const Options& options);

}  // namespace tarnwick
