/*
 * Holds the wording that more than one kind of run can use, so the same event reads the same
 * everywhere. The say functions print complete lines themselves. describeFault instead returns a
 * phrase without a full stop or newline, which the caller sets into its own sentence, as
 * runHashing does after "Hashing failed: ". System errors arrive as saved numbers rather than
 * being read from errno, which later calls may have changed.
 */
#include "app/run_messages.h"

#include <cstring>

#include "platform/tool/console.h"

namespace tarnwick {

void sayOutputExists(const std::string& path) { printMessage("Output file \"%s\" already exists.\n", path.c_str()); }

// Tests and reports in one call: the result is true exactly when there was a clash and a message
// was printed, so a caller can stop on it.
bool sayOutputClash(const OutputClash& clash) {
  switch (clash.kind) {
    case OutputClash::Kind::none:
      return false;
    case OutputClash::Kind::nameTaken:
      sayOutputExists(clash.path);
      break;
    case OutputClash::Kind::wouldJoinSet:
      printMessage("\"%s\" would join the parts of this set; move it away first.\n", clash.path.c_str());
      break;
  }
  return true;
}

void sayUnreadable(const std::string& path, int systemError) {
  printMessage("Unable to read \"%s\": %s\n", path.c_str(), std::strerror(systemError));
}

void sayRecordSpelledTwice(const std::string& path, const std::string& otherPath) {
  printMessage("Records \"%s\" and \"%s\" are the same record spelled two ways.\n", path.c_str(), otherPath.c_str());
}

// Silent when the removal succeeded. It takes the path from currentPathOf, so the message gives
// the output's name as of now.
void sayRemoval(const CreatedOutput& output, const JobResult& removal) {
  const std::string& path = currentPathOf(output);
  // Tested before the general failure, because this fault also counts as not succeeded and would
  // otherwise be reported as a failed deletion with a system error.
  if (removal.fault == Fault::outputMovedOrReplaced) {
    printMessage("\"%s\" was moved or replaced since this run created it; it was not deleted.\n", path.c_str());
  } else if (!succeeded(removal)) {
    printMessage("Unable to delete \"%s\": %s\n", path.c_str(), std::strerror(removal.systemError));
  }
}

void sayHashesMatch(const std::string& recordPath) { printMessage("Hashes match \"%s\".\n", recordPath.c_str()); }

// keptOutput is null where the run has no output to speak of, as in runHashing; otherwise it names
// the file that stays on disk despite the difference, and the message says so.
void sayHashesDiffer(const std::string& recordPath, const std::string& differing, const std::string* keptOutput) {
  if (keptOutput == nullptr) {
    printMessage("Hashes differ from \"%s\": %s\n", recordPath.c_str(), differing.c_str());
    return;
  }
  printMessage("Hashes differ from \"%s\": %s; \"%s\" is kept: it holds the dump as it is.\n", recordPath.c_str(),
               differing.c_str(), keptOutput->c_str());
}

// Maps each fault to a phrase, and adds the system's reason only where the case asks for it
// through withReason. Faults such as truncatedInput or noMemory get fixed words and ignore
// systemError.
std::string describeFault(const JobResult& result) {
  // Joins the phrase and the system's text with a colon: for ENOENT on Linux, "cannot open the
  // input: No such file or directory".
  auto withReason = [&](const char* what) { return std::string(what) + ": " + std::strerror(result.systemError); };
  // Without a default case, compilers that check switches over enumerations can point out a Fault
  // that was added but has no words yet.
  switch (result.fault) {
    case Fault::none:
      return "no fault";
    case Fault::cannotOpen:
      return withReason("cannot open the input");
    case Fault::notAnImage:
    case Fault::badPartSet:
      return "the input is no image";
    case Fault::readInput:
      return withReason("cannot read the input");
    case Fault::truncatedInput:
      return "cannot read the input: it is truncated or damaged";
    case Fault::writeOutput:
    // A failed sync of the folder is told as a failed write: to the user, the output did not reach
    // the disk reliably in either case.
    case Fault::syncFolder:
      return withReason("cannot write the output");
    case Fault::closeOutput:
      return withReason("cannot close the output");
    case Fault::nameOutput:
    case Fault::nameTaken:
      return withReason("cannot name the output");
    case Fault::outputMovedOrReplaced:
      return "the output was moved or replaced";
    case Fault::namedAnotherFile:
      return "the output's name was given to another file";
    case Fault::removeOutput:
      return withReason("cannot remove the output");
    case Fault::inputTooLarge:
      return "the input has more blocks than a compressed image can hold";
    case Fault::noMemoryForTables:
      return "not enough memory for the block tables";
    case Fault::noMemory:
      return "not enough memory";
    case Fault::hashLibrary:
      return "the hash library failed";
    case Fault::interrupted:
      return "interrupted";
  }
  // Reached only by a value that none of the cases lists; it also gives the function a result on
  // every path.
  return "unknown fault";
}

}  // namespace tarnwick
