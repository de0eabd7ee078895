// Compressed image to raw image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/conversion_result.h"
#include "convert/output_commit.h"
#include "image/disc_image.h"
#include "image/progress.h"
#include "platform/file.h"

namespace tarnwick {

// Writes the logical bytes of image into output, a file just created and still empty,
// telling listener how it goes, and closes output on every path. Blocks of zeros become holes
// where the file system allows; the output's bytes and length are the image's either way.
// The output is synced before the call returns.
// Fails when the image delivers fewer bytes than its size promises. Does not close image.
ConversionResult decompressImage(PlatformFile* output, DiscImage* image, const ProgressListener& listener = {});

// The same into partCount files just created: part i holds the logical bytes from
// i * partSize on, every part but the last partSize bytes long. Closes every part.
ConversionResult decompressImageToParts(PlatformFile* parts, std::size_t partCount, std::int64_t partSize,
                                        DiscImage* image, const ProgressListener& listener = {});

// The same in two steps: writes the parts and makes commit ready to sync them
// (startOutputCommit, finishOutputCommit). On failure the parts are closed and commit stays
// empty.
ConversionResult writeDecompressedParts(PlatformFile* parts, std::size_t partCount, std::int64_t partSize,
                                        DiscImage* image, OutputCommit* commit, const ProgressListener& listener = {});

}  // namespace tarnwick
