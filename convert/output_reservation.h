// An output in memory (a tmpfs) costs its writer mostly the taking of a fresh page for every
// new byte, three times what copying the bytes costs. A compression's writer waits for work
// through every stretch of repeated or zero blocks, which stores nothing: it takes the pages
// of the bytes to come meanwhile, a step at a time, so that the writes after only copy.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace tarnwick {

// A step is short, so that a chunk handed over meanwhile waits little; the reach ahead
// covers what a stretch of repeats lets the writer take, and no more.
inline constexpr std::int64_t kReservationStep = std::int64_t{1} << 20;
inline constexpr std::int64_t kReservedAhead = std::int64_t{64} << 20;

struct OutputReservation {
  bool enabled = false;
  std::int64_t reservedEnd = 0;  // [0, reservedEnd) has been reserved or written
};

// Reserves the next step of output beyond writtenEnd, if the reservation is not far enough
// ahead yet. Whether it did: false once it is, or the file system cannot or is full, where
// it stops for good.
inline bool reserveNextStep(OutputReservation* reservation, PlatformFile output, std::int64_t writtenEnd) {
  if (!reservation->enabled) return false;
  if (reservation->reservedEnd < writtenEnd) reservation->reservedEnd = writtenEnd;
  if (reservation->reservedEnd - writtenEnd >= kReservedAhead) return false;
  // A failed step may still have taken part of its range: it is given back with the rest.
  const std::int64_t begin = reservation->reservedEnd;
  reservation->reservedEnd += kReservationStep;
  if (reserveFileSpace(output, begin, kReservationStep) != 0) reservation->enabled = false;
  return reservation->enabled;
}

// Gives back what was reserved beyond the end of the output, writtenEnd, which no write will
// use now. 0, or the system's error.
inline int releaseUnusedReservation(OutputReservation* reservation, const PlatformFile* output,
                                    std::int64_t writtenEnd) {
  reservation->enabled = false;
  if (reservation->reservedEnd <= writtenEnd) return 0;
  const std::int64_t begin = writtenEnd;
  const std::int64_t length = reservation->reservedEnd - writtenEnd;
  reservation->reservedEnd = writtenEnd;
  return releaseReservedSpace(*output, begin, length);
}

}  // namespace tarnwick
