// How the converters move data: both read and write the image 128 KiB at a time, large enough
// to keep system calls few, small enough that the buffers stay in the processor's cache
// between the copies; and both read 16 chunks ahead (2 MiB in flight keeps a cold disk busy).
#pragma once

#include <cstdint>

#include "image/compressed_format.h"

namespace tarnwick {

inline constexpr std::uint32_t kConversionChunkSize = 4 * kWriterSectorSize;
inline constexpr int kConversionReadAhead = 16;

}  // namespace tarnwick
