#include <string.h>

#include "platform/error_text.h"

namespace tarnwick {
namespace {

// strerror_r comes in two forms: the XSI one fills the buffer, the GNU one may return a
// constant string instead.
[[maybe_unused]] const char* textOf(int /*xsiResult*/, const char* buffer) { return buffer; }
[[maybe_unused]] const char* textOf(const char* gnuResult, const char* /*buffer*/) { return gnuResult; }

}  // namespace

std::string systemErrorText(int error) {
  char buffer[256] = "unknown error";
  return textOf(strerror_r(error, buffer, sizeof buffer), buffer);
}

}  // namespace tarnwick
