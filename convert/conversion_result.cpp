/*
 * Words a conversion's fault for the front end, adding the system's reason to the faults that
 * carry one and leaving systemError unread for the rest.
 */
#include "convert/conversion_result.h"

#include <cstring>

namespace tarnwick {

std::string describeConversionFault(const ConversionResult& result) {
  // The text is copied into a string at once, because a later strerror call may overwrite the
  // buffer it returned.
  auto withReason = [&](const char* what) {
    return std::string(what) + ": " + std::strerror(result.systemError);
  };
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
    case ConversionFault::inputTooLarge:
      return "the input has more blocks than a compressed image can hold";
    case ConversionFault::outOfMemory:
      return "not enough memory for the block tables";
    case ConversionFault::interrupted:
      return "interrupted";
  }
  // Reached only by a value outside the enumerators; with no default above, compilers can warn
  // when a new fault lacks its wording.
  return "unknown fault";
}

}  // namespace tarnwick
