// An output written front to back hands each finished stretch to the disk at once, so that
// writing to the disk overlaps reading and hashing, and the sync at the end has little left
// to wait for. Without it the page cache holds gigabytes that reach the disk only then.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace tarnwick {

inline constexpr std::int64_t kWritebackStretch = std::int64_t{16} << 20;

struct EarlyWriteback {
  std::int64_t handedOver = 0;  // [0, handedOver) is on its way to the disk
};

// Everything of file before writtenEnd is written: start the disk on it once a whole stretch
// has gathered.
inline void noteWritten(EarlyWriteback* writeback, PlatformFile file, std::int64_t writtenEnd) {
  if (writtenEnd - writeback->handedOver < kWritebackStretch) return;
  startWriteback(file, writeback->handedOver, writtenEnd - writeback->handedOver);
  writeback->handedOver = writtenEnd;
}

}  // namespace tarnwick
