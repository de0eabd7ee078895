// How far ahead the converters read the image, in chunks of kStreamChunkSize: four in flight
// keep a cold disk busy and let the record's hashes lag a little behind the work without
// holding it up. Eight took a cold unverified 4 GiB compression the same time (1.36 s against
// 1.35 s), for four megabytes more.
#pragma once

namespace tarnwick {

inline constexpr int kConversionReadAhead = 4;

// An expansion whose output is read back as it is written holds each chunk twice as long:
// the read back waits for the writer, then for the file system, which serves the writer and
// the reader of one file in turns. Eight chunks keep the reader going through those waits;
// four left it waiting for a free chunk a third of a full disc's expansion. Sixteen gained
// nothing more (4.16-4.23 s against 3.87-4.21 s cold).
inline constexpr int kFollowedExpansionReadAhead = 8;

}  // namespace tarnwick
