// A seed that differs from run to run, for hashing that no input can be shaped against and
// for temporary names no other process can guess.
#pragma once

namespace tarnwick {

unsigned long long randomSeed();

}  // namespace tarnwick
