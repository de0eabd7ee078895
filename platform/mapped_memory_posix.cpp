#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/mapped_memory.h"

namespace tarnwick {
namespace {

std::size_t systemPageSize() {
  long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

std::size_t roundUp(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

}  // namespace

void* mapStreamBuffer(std::size_t bytes) {
  const std::size_t page = systemPageSize();
  if (bytes == 0 || bytes > SIZE_MAX - kLargePageSize - page) return nullptr;
  const std::size_t length = roundUp(bytes, page);
  // A large page longer than asked, then trimmed at both ends to start on one.
  const std::size_t mapped = length + kLargePageSize;
  void* region = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(region);
  const std::uintptr_t start = roundUp(base, kLargePageSize);
  // A trim that fails leaves some untouched address space mapped, nothing more.
  if (start > base) ::munmap(region, start - base);
  if (base + mapped > start + length) ::munmap(reinterpret_cast<void*>(start + length), base + mapped - start - length);
#ifdef MADV_HUGEPAGE
  // A request, which a system without large pages refuses: the buffer works either way.
  ::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(start);
}

void unmapStreamBuffer(void* buffer, std::size_t bytes) {
  // Unmapping what was mapped above fails only for an address or length it never gave out.
  if (buffer != nullptr) ::munmap(buffer, roundUp(bytes, systemPageSize()));
}

}  // namespace tarnwick
