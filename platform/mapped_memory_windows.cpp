#include <windows.h>

#include "platform/mapped_memory.h"

namespace tarnwick {

// Large pages need a privilege that users do not hold: the buffer gets the usual pages, on
// the allocation granularity, which is all the alignment the copies need.
void* mapStreamBuffer(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void unmapStreamBuffer(void* buffer, std::size_t) {
  if (buffer != nullptr) ::VirtualFree(buffer, 0, MEM_RELEASE);
}

}  // namespace tarnwick
