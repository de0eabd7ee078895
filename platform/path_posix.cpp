/*
 * Splits a path at its last slash only.
 */
#include "platform/path.h"

namespace tarnwick {

std::size_t fileNameStart(std::string_view path) {
  std::size_t slash = path.rfind('/');
  // "a/b" gives 2; "a/" also gives 2, an empty name.
  return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace tarnwick
