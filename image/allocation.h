// Tables and buffers whose size comes from an image are allocated without throwing, so a
// size that cannot be had becomes a failure value instead of ending the process. They are
// page-aligned: the kernel copies file data into a misaligned buffer several times slower.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "platform/mapped_memory.h"

namespace tarnwick {

// A page: the kernel copies into and out of page-aligned buffers far faster.
inline constexpr std::size_t kPageSize = 4096;
inline constexpr std::align_val_t kArrayAlignment{kPageSize};

struct AlignedArrayDelete {
  void operator()(void* array) const { ::operator delete[](array, kArrayAlignment); }
};

template <typename T>
using AlignedArray = std::unique_ptr<T[], AlignedArrayDelete>;

// count elements, left unset; null when the memory cannot be had.
template <typename T>
AlignedArray<T> allocateArray(std::size_t count) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  std::size_t bytes = count == 0 ? 1 : count * sizeof(T);
  return AlignedArray<T>(static_cast<T*>(::operator new[](bytes, kArrayAlignment, std::nothrow)));
}

// A buffer of bytes that data streams through (mapStreamBuffer); null when the memory
// cannot be had.
struct StreamBufferRelease {
  std::size_t bytes = 0;
  void operator()(unsigned char* buffer) const { unmapStreamBuffer(buffer, bytes); }
};

using StreamBuffer = std::unique_ptr<unsigned char[], StreamBufferRelease>;

inline StreamBuffer allocateStreamBuffer(std::size_t bytes) {
#if TARNWICK_FAULT_INJECTION
  // The test build takes a byte from the heap first, so that a test failing allocations in
  // turn fails this one too.
  void* probe = ::operator new(1, std::nothrow);
  if (probe == nullptr) return StreamBuffer(nullptr, StreamBufferRelease{bytes});
  ::operator delete(probe);
#endif
  return StreamBuffer(static_cast<unsigned char*>(mapStreamBuffer(bytes)), StreamBufferRelease{bytes});
}

}  // namespace tarnwick
