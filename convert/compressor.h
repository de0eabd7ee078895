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
// telling listener how it goes. Identical blocks are stored once, in order of first appearance; a block is only mapped onto an earlier one with equal bytes.
// Writes all but the header and makes commit ready to finish the file (startOutputCommit,
// finishOutputCommit): the header is written last, after the rest is synced, and synced
// itself, so an unfinished file never carries the magic, not even after a power loss. On
// failure output is closed and commit stays empty. Does not close image.
// With hashes (started), the input's bytes are hashed as they are read, on the hashes' own
// threads; finishStreamHashes gives them once this returns.
// With readBack, the output is read back while it is written (see OutputReadBack); the gate
// advances as the blocks reach the file.
// With inputReadOnce the caller reads the input no more afterwards: where its files allow,
// the pages the page cache did not hold are let go of once read, so that a cold input does
// not push the rest of the machine out of memory and a warm one stays as it was.
JobResult writeCompressedImage(DiscImage* image, PlatformFile* output, OutputCommit* commit,
                               const ProgressListener& listener = {}, StreamHashes* hashes = nullptr,
                               const OutputReadBack& readBack = {}, bool inputReadOnce = false);

}  // namespace tarnwick
