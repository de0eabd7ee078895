/*
 * Asks GlobalMemoryStatusEx for the physical total.
 */
#include <windows.h>

#include "platform/machine_memory.h"

namespace tarnwick {

std::int64_t machineMemoryBytes() {
  MEMORYSTATUSEX status;
  // The call fails unless the structure's size is set beforehand.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return static_cast<std::int64_t>(status.ullTotalPhys);
}

}  // namespace tarnwick
