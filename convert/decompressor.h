// Compressed image to raw image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/job_result.h"
#include "convert/output_commit.h"
#include "convert/output_read_back.h"
#include "image/disc_image.h"
#include "image/progress.h"
#include "image/stream_hashes.h"
#include "platform/file.h"

namespace tarnwick {

// Writes the logical bytes of image into partCount files just created and still empty (one
// file, or consecutive parts: part i holds the logical bytes from i * partSize on, every part
// but the last partSize bytes long), telling listener how it goes. Blocks of zeros become
// holes where the file system allows; the output's bytes and lengths are the image's either
// way. Fails when the image delivers fewer bytes than its size promises. Does not close image.
// Then commit is ready to sync the parts (startOutputCommit, finishOutputCommit), which also
// closes them; on failure the parts are closed here and commit stays empty. With hashes
// (started), the bytes written are hashed on the hashes' own threads as they go. With
// readBack, the parts are read back while they are written (see OutputReadBack): a part is
// then given its length over a hole as soon as the writing has passed it, not at the end.
// With readOnce the caller reads neither image nor the parts again afterwards (a verifier
// following the read-ahead reads the parts close behind the writer): where image's file
// allows, the pages of it the page cache did not hold are let go of once read, and the cache
// lets go of the parts once they are on the disk, the next writes taking its pages.
JobResult writeDecompressedParts(PlatformFile* parts, std::size_t partCount, std::int64_t partSize,
                                 DiscImage* image, OutputCommit* commit, const ProgressListener& listener = {},
                                 StreamHashes* hashes = nullptr, const OutputReadBack& readBack = {},
                                 bool readOnce = false);

}  // namespace tarnwick
