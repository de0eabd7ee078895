/*
 * Fills the seed from the kernel's random source; a failed or short read takes the steady clock's
 * count instead.
 */
#include <sys/random.h>

#include <chrono>

#include "platform/random_seed.h"

namespace tarnwick {

unsigned long long randomSeed() {
  unsigned long long seed = 0;
  if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
    seed = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return seed;
}

}  // namespace tarnwick
