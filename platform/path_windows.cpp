#include "platform/path.h"

namespace tarnwick {

// Both separators count, and a drive prefix ("C:game.wud") ends the folder part too.
std::size_t fileNameStart(std::string_view path) {
  std::size_t separator = path.find_last_of("/\\");
  if (separator != std::string_view::npos) return separator + 1;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return 2;
  }
  return 0;
}

}  // namespace tarnwick
