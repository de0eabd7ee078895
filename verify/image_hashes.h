// CRC32, MD5 and SHA-1 of an image's logical bytes, as dumpers record them, so a .qpk can be
// checked against the dump's own hash record without expanding it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "image/job_result.h"
#include "image/disc_image.h"
#include "image/progress.h"
#include "image/stream_hashes.h"

namespace tarnwick {

// Reads the logical bytes of image once, telling listener how it goes, and computes the three
// hashes at the same time on threads of their own. Fails when a read fails or comes up
// short, or memory cannot be had.
JobResult hashImage(const DiscImage* image, ImageHashes* hashes, const ProgressListener& listener = {});

}  // namespace tarnwick
