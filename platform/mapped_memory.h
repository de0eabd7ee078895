// Buffers that data streams through, a megabyte at a time, are mapped straight from the
// system, apart from the heap, and on large pages where the system offers them. Copies
// through them, the comparisons of their bytes and the disk's transfers into them then need
// a page table entry per two megabytes instead of one per four kilobytes. In a virtual
// machine, where each miss walks two page tables, that took a fifth off a cold expansion
// and a quarter off a cold compression. Being apart from the heap, they leave the memory of
// the program the library runs in as it was.
#pragma once

#include <cstddef>

namespace tarnwick {

// Where large pages are offered, the size of one: a buffer starts on one, so that they can
// cover it whole.
inline constexpr std::size_t kLargePageSize = std::size_t{2} << 20;

// bytes of readable, writable memory, zero-filled, starting on a large page; null when the
// system has none to give.
void* mapStreamBuffer(std::size_t bytes);

// Gives back what mapStreamBuffer(bytes) returned.
void unmapStreamBuffer(void* buffer, std::size_t bytes);

}  // namespace tarnwick
