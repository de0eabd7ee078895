#include "api/errors.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "tarnwick/tarnwick.h"
#include "tarnwick_version.h"

namespace tarnwick {

int errorCodeOf(const ConversionResult& result) {
  switch (result.fault) {
    case ConversionFault::none:
      return 0;
    case ConversionFault::readInput:
    case ConversionFault::writeOutput:
    case ConversionFault::closeOutput:
    case ConversionFault::nameOutput:
      return result.systemError != 0 ? result.systemError : EIO;
    case ConversionFault::truncatedInput:
      return TARNWICK_ERROR_DAMAGED;
    case ConversionFault::inputTooLarge:
      return TARNWICK_ERROR_TOO_LARGE;
    case ConversionFault::noMemoryForTables:
    case ConversionFault::noMemory:
      return ENOMEM;
    case ConversionFault::hashLibrary:
      return TARNWICK_ERROR_HASH_LIBRARY;
    case ConversionFault::interrupted:
      return TARNWICK_ERROR_STOPPED;
  }
  return EIO;
}

int errorCodeOf(const OpenedImage& opened) {
  if (opened.image) return 0;
  if (opened.problem.kind == PartSetProblem::Kind::cannotOpenPart) return opened.problem.systemError;
  if (opened.problem.kind != PartSetProblem::Kind::none) return TARNWICK_ERROR_BAD_PART_SET;
  if (opened.systemError != 0) return opened.systemError;
  return TARNWICK_ERROR_NOT_AN_IMAGE;
}

int errorCodeForException() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  } catch (...) {
    return EIO;
  }
}

}  // namespace tarnwick

extern "C" {

const char* tarnwick_version(void) { return TARNWICK_VERSION; }

const char* tarnwick_strerror(int error) {
  switch (error) {
    case TARNWICK_OK:
      return "no error";
    case TARNWICK_ERROR_DAMAGED:
      return "the image is damaged: its file ends before the bytes it promises or points outside itself";
    case TARNWICK_ERROR_INVALID_ARGUMENT:
      return "invalid argument";
    case TARNWICK_ERROR_NOT_AN_IMAGE:
      return "the file is no disc image";
    case TARNWICK_ERROR_BAD_PART_SET:
      return "the part set is incomplete or its parts do not fit together";
    case TARNWICK_ERROR_STOPPED:
      return "stopped on request";
    case TARNWICK_ERROR_IMAGES_DIFFER:
      return "the images differ";
    case TARNWICK_ERROR_TOO_LARGE:
      return "the image has more blocks than a compressed image can hold";
    case TARNWICK_ERROR_HASH_LIBRARY:
      return "the hash library failed";
    default:
      break;
  }
  if (error < 0) return "unknown error";
  // The C library's texts for error numbers are constant strings.
  return std::strerror(error);
}

}  // extern "C"
