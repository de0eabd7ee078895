#include "api/errors.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "platform/error_text.h"

#include "tarnwick/tarnwick.h"
#include "tarnwick_version.h"

namespace tarnwick {

int errorCodeOf(const JobResult& result) {
  switch (result.fault) {
    case Fault::none:
      return 0;
    case Fault::notAnImage:
      return TARNWICK_ERROR_NOT_AN_IMAGE;
    case Fault::badPartSet:
      return TARNWICK_ERROR_BAD_PART_SET;
    case Fault::nameTaken:
    case Fault::namedAnotherFile:
      return EEXIST;
    case Fault::outputMovedOrReplaced:
      return ENOENT;
    case Fault::cannotOpen:
    case Fault::readInput:
    case Fault::writeOutput:
    case Fault::closeOutput:
    case Fault::syncFolder:
    case Fault::nameOutput:
    case Fault::removeOutput:
      return result.systemError != 0 ? result.systemError : EIO;
    case Fault::truncatedInput:
      return TARNWICK_ERROR_DAMAGED;
    case Fault::inputTooLarge:
      return TARNWICK_ERROR_TOO_LARGE;
    case Fault::noMemoryForTables:
    case Fault::noMemory:
      return ENOMEM;
    case Fault::hashLibrary:
      return TARNWICK_ERROR_HASH_LIBRARY;
    case Fault::interrupted:
      return TARNWICK_ERROR_STOPPED;
  }
  return EIO;
}

// An image that is there means success, and failure is then not looked at.
int errorCodeOf(const OpenedImage& opened) { return opened.image ? 0 : errorCodeOf(opened.failure); }

const char* lastingSystemErrorText(int error) {
  // Each error number's words are kept for the rest of the program, so the pointer stays
  // valid whatever is asked next, from whichever thread. The map and its texts are never
  // freed. Every system error number is below 4096 (Linux's MAX_ERRNO; Windows' own codes
  // reach the program as errno values): larger numbers share one text, so the map holds at
  // most that many, and a real number always gets its own words, whatever was asked before.
  constexpr int kErrorNumbersEnd = 4096;
  if (error >= kErrorNumbersEnd) return "unknown error";
  static std::mutex mutex;
  static auto* texts = new std::map<int, std::string>;
  std::lock_guard lock(mutex);
  auto known = texts->find(error);
  if (known != texts->end()) return known->second.c_str();
  try {
    return texts->emplace(error, systemErrorText(error)).first->second.c_str();
  } catch (...) {  // no memory for it
    return "unknown error";
  }
}

// Call it only from within a catch block: it rethrows the current exception to learn its type, and
// with none being handled the bare throw ends the program.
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
  // Negative numbers not named above are no system errors, and stopping them here keeps them from
  // taking up room in the table.
  if (error < 0) return "unknown error";
  return tarnwick::lastingSystemErrorText(error);
}

}  // extern "C"
