#include "app/run_messages.h"

#include <cstring>

#include "platform/console.h"

namespace tarnwick {

void sayOutputExists(const std::string& path) { printMessage("Output file \"%s\" already exists.\n", path.c_str()); }

void sayUnreadable(const std::string& path, int systemError) {
  printMessage("Unable to read \"%s\": %s\n", path.c_str(), std::strerror(systemError));
}

void sayRemoval(const CreatedOutput& output, const Removal& removal) {
  const std::string& path = currentPathOf(output);
  switch (removal.result) {
    case RemovalResult::removed:
      break;
    case RemovalResult::movedOrReplaced:
      printMessage("\"%s\" was moved or replaced since this run created it; it was not deleted.\n", path.c_str());
      break;
    case RemovalResult::failed:
      printMessage("Unable to delete \"%s\": %s\n", path.c_str(), std::strerror(removal.error));
      break;
  }
}

void sayHashesMatch(const std::string& recordPath) { printMessage("Hashes match \"%s\".\n", recordPath.c_str()); }

void sayHashesDiffer(const std::string& recordPath, const std::string& differing, const std::string* keptOutput) {
  if (keptOutput == nullptr) {
    printMessage("Hashes differ from \"%s\": %s\n", recordPath.c_str(), differing.c_str());
    return;
  }
  printMessage("Hashes differ from \"%s\": %s; \"%s\" is kept: it holds the dump as it is.\n", recordPath.c_str(),
               differing.c_str(), keptOutput->c_str());
}

std::string describeConversionFault(const ConversionResult& result) {
  auto withReason = [&](const char* what) { return std::string(what) + ": " + std::strerror(result.systemError); };
  switch (result.fault) {
    case ConversionFault::none:
      return "no fault";
    case ConversionFault::readInput:
      return withReason("cannot read the input");
    case ConversionFault::truncatedInput:
      return "cannot read the input: it is truncated or damaged";
    case ConversionFault::writeOutput:
      return withReason("cannot write the output");
    case ConversionFault::closeOutput:
      return withReason("cannot close the output");
    case ConversionFault::nameOutput:
      return withReason("cannot name the output");
    case ConversionFault::inputTooLarge:
      return "the input has more blocks than a compressed image can hold";
    case ConversionFault::noMemoryForTables:
      return "not enough memory for the block tables";
    case ConversionFault::noMemory:
      return "not enough memory";
    case ConversionFault::hashLibrary:
      return "the hash library failed";
    case ConversionFault::interrupted:
      return "interrupted";
  }
  return "unknown fault";
}

}  // namespace tarnwick
