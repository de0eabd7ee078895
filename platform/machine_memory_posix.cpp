/*
 * Multiplies the physical page count by the page size, both from sysconf.
 */
#include <unistd.h>

#include "platform/machine_memory.h"

namespace tarnwick {

std::int64_t machineMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  // Widened before multiplying, so a 32-bit long cannot overflow.
  return static_cast<std::int64_t>(pages) * pageSize;
}

}  // namespace tarnwick
