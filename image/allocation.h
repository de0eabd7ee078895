// Tables whose size comes from an image are allocated without throwing, so a size that
// cannot be had becomes a failure value instead of ending the process.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace tarnwick {

template <typename T>
std::unique_ptr<T[]> allocateArray(std::size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

}  // namespace tarnwick
