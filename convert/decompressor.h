// Compressed image to raw image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/conversion_result.h"
#include "image/disc_image.h"
#include "platform/file.h"

namespace tarnwick {

// Writes the logical bytes of image into output, a file just created and still empty,
// printing its progress, and closes output on every path. Blocks of zeros become holes
// where the file system allows; the output's bytes and length are the image's either way.
// The output is synced before "done" is printed.
// Fails when the image delivers fewer bytes than its size promises. Does not close image.
ConversionResult decompressImage(PlatformFile* output, DiscImage* image);

// The same into partCount files just created: part i holds the logical bytes from
// i * partSize on, every part but the last partSize bytes long. Closes every part.
ConversionResult decompressImageToParts(PlatformFile* parts, std::size_t partCount, std::int64_t partSize,
                                        DiscImage* image);

}  // namespace tarnwick
