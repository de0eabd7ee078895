// How the converters move data: both read and write the image 128 KiB at a time, large enough
// to keep system calls few, small enough that the buffers stay in the processor's cache
// between the copies; and both read 16 chunks ahead (2 MiB in flight keeps a cold disk busy).
// A run that also hashes reads fewer, larger chunks (below), with 4 MiB in flight.
#pragma once

#include <cstdint>

#include "image/compressed_format.h"

namespace tarnwick {

inline constexpr std::uint32_t kConversionChunkSize = 4 * kWriterBlockSize;
inline constexpr int kConversionReadAhead = 16;

// A run that also hashes what it reads or writes takes larger chunks: each one is handed to
// the hashing threads and waited for, and at a megabyte that happens some twenty-four thousand
// times per disc instead of two hundred thousand.
inline constexpr std::uint32_t kHashedChunkSize = 8 * kConversionChunkSize;
inline constexpr int kHashedReadAhead = 4;

}  // namespace tarnwick
