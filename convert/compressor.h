// Raw image to compressed image.
#pragma once

#include "image/job_result.h"
#include "convert/output_commit.h"
#include "convert/output_read_back.h"
#include "image/conversion_gate.h"
#include "image/disc_image.h"
#include "image/progress.h"
#include "image/read_ahead.h"
#include "image/stream_hashes.h"
#include "platform/file.h"

namespace tarnwick {

// Writes image as a compressed image into output, a file just created and still empty,
// telling listener how it goes, and closes output on every path. Identical blocks are stored once,
// in order of first appearance; a block is only mapped onto an earlier one with equal bytes.
// The header is written last, after the rest is synced, and synced itself, so an unfinished
// file never carries the magic, not even after a power loss. Does not close image.
JobResult compressImage(DiscImage* image, PlatformFile* output, const ProgressListener& listener = {});

// The same in two steps: writes all but the header and makes commit ready to finish the
// file (startOutputCommit, finishOutputCommit). On failure output is closed and commit
// stays empty.
// With hashes (started), the input's bytes are hashed as they are read, on the hashes' own
// threads; finishStreamHashes gives them once this returns.
// With readBack, the output is read back while it is written (see OutputReadBack); the gate
// advances as the blocks reach the file.
// With inputReadOnce the caller reads the input no more afterwards: it is read past the page
// cache where its files allow, which spares the copy out of the cache and leaves the cache to
// the output and the rest of the machine.
JobResult writeCompressedImage(DiscImage* image, PlatformFile* output, OutputCommit* commit,
                                      const ProgressListener& listener = {}, StreamHashes* hashes = nullptr,
                                      const OutputReadBack& readBack = {}, bool inputReadOnce = false);

}  // namespace tarnwick
