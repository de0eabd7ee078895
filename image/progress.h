// Progress is shown in tenths of a percent, 0 to 1000.
#pragma once

#include <cstdint>

namespace tarnwick {

// done * 1000 / total with a product that cannot overflow; a total of 0 or less counts as
// finished, so an empty job never divides by zero.
inline int progressPermille(std::int64_t done, std::int64_t total) {
  if (total <= 0) return 1000;
  return static_cast<int>(static_cast<__int128>(done) * 1000 / total);
}

}  // namespace tarnwick
