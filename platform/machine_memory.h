// How much memory the machine has, for choosing how much of a job's output the page cache
// may keep.
#pragma once

#include <cstdint>

namespace tarnwick {

// The machine's physical memory in bytes, or 0 where the system does not say.
std::int64_t machineMemoryBytes();

}  // namespace tarnwick
