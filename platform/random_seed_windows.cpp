/*
 * Fills the seed from the system's preferred generator, whose flag goes with a null algorithm
 * handle; a failure status takes the steady clock's count instead.
 */
#include <windows.h>
#include <bcrypt.h>

#include <chrono>

#include "platform/random_seed.h"

namespace tarnwick {

unsigned long long randomSeed() {
  unsigned long long seed = 0;
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&seed), sizeof seed,
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    seed = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return seed;
}

}  // namespace tarnwick
