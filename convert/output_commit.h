// The last steps of a conversion: the syncs that put the written output on the disk and, for
// a compressed image, the header, which may only follow them, so that an unfinished file
// never carries the magic, not even after a power loss. They run on a thread of their own:
// the disk writes while the caller goes on (verification reads the output from the page
// cache meanwhile), and the caller learns the outcome from finishOutputCommit.
#pragma once

#include <cstddef>
#include <thread>

#include "image/job_result.h"
#include "image/compressed_format.h"
#include "platform/file.h"
#include "image/job_stop.h"

namespace tarnwick {

struct OutputCommit {
  OutputCommit() = default;
  OutputCommit(const OutputCommit&) = delete;
  OutputCommit& operator=(const OutputCommit&) = delete;
  ~OutputCommit();  // waits for the thread, if finishOutputCommit did not

  PlatformFile* files = nullptr;  // the output's files, all written but the header
  std::size_t fileCount = 0;
  bool writesHeader = false;  // header goes at the start of files[0] once the rest is synced
  unsigned char header[kHeaderSize] = {};

  JobStop stop;  // asked before the header is written: the file gets none
  JobResult result;  // of the steps on the thread
  std::thread worker;
};

// The header verification must read in place of the file's own until the commit is done;
// null when the output has none to wait for.
inline const unsigned char* pendingHeader(const OutputCommit& commit) {
  return commit.writesHeader ? commit.header : nullptr;
}

// Starts the commit. Where no thread can be had, finishOutputCommit does the work itself.
void startOutputCommit(OutputCommit* commit);

// Waits for the commit, then closes the files as closeConvertedOutputs does: on success a
// failed close is the result.
JobResult finishOutputCommit(OutputCommit* commit);

}  // namespace tarnwick
