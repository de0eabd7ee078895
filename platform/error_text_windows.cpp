/*
 * Copies strerror_s's text from a local buffer into the returned string.
 */
#include <string.h>

#include "platform/error_text.h"

namespace tarnwick {

std::string systemErrorText(int error) {
  char buffer[256] = "unknown error";
  strerror_s(buffer, sizeof buffer, error);
  return buffer;
}

}  // namespace tarnwick
