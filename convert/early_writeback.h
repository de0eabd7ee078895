// An output written front to back hands each finished stretch to the disk at once, so that
// writing to the disk overlaps reading and hashing, and the sync at the end has little left
// to wait for. Without it the page cache holds gigabytes that reach the disk only then.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace tarnwick {

inline constexpr std::int64_t kWritebackStretch = std::int64_t{16} << 20;

// How far behind the writer the output is forgotten, once on the disk: the writer waits for
// the disk only this far back, so the disk always has this much to work on, and a reader close
// behind the writer still finds it cached. Closer (64 MiB), the writer waited on every stretch
// while the disk ran with a short queue: each kind of conversion of a 4 GiB image took 8-28%
// longer, a full disc's verified compression 15%. Further (1 GiB), writing 1.7 GB alone took
// twice as long on a virtual disk (0.52 s against 1.2 s; the step came between 512 and 1024
// MiB), a 4 GiB compression 5-8% longer. The page cache holds no more of the output than
// this, whatever the image's size.
inline constexpr std::int64_t kKeptBehindWriteback = 32 * kWritebackStretch;

struct EarlyWriteback {
  std::int64_t handedOver = 0;  // [0, handedOver) is on its way to the disk
  // The page cache lets go of what reached the disk, some stretches behind: for an output
  // nothing reads much once written. [0, forgotten) is on the disk and no longer cached.
  bool forgetsWritten = false;
  std::int64_t forgotten = 0;
};

// Everything of file before writtenEnd is written: start the disk on it once a whole stretch
// has gathered. 0, or the system's error of a write that failed on its way to the disk.
inline int noteWritten(EarlyWriteback* writeback, PlatformFile file, std::int64_t writtenEnd) {
  if (writtenEnd - writeback->handedOver < kWritebackStretch) return 0;
  startWriteback(file, writeback->handedOver, writtenEnd - writeback->handedOver);
  writeback->handedOver = writtenEnd;
  const std::int64_t forgettable = writeback->handedOver - kKeptBehindWriteback;
  if (!writeback->forgetsWritten || forgettable - writeback->forgotten < kWritebackStretch) return 0;
  int error = forgetWrittenBack(file, writeback->forgotten, forgettable - writeback->forgotten);
  writeback->forgotten = forgettable;
  return error;
}

}  // namespace tarnwick
