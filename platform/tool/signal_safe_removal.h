// Removing the run's outputs from the handler of a stop signal that will not wait for the run.
#pragma once

#include "platform/file.h"

namespace tarnwick {

// A file this run created, which a run ended at once removes.
struct RemovalTarget {
  const char* path = nullptr;
  FileIdentity identity;
  // A fresh name beside path that only this run knows (temporaryNameFor), made before the
  // handler needs it: the file is moved there and removed under it, as removeCreatedFile
  // does, so a file another program swaps in under path is never removed.
  const char* ownName = nullptr;
};

// Removes target.path only while it still names the file target.identity describes, as
// removeCreatedFile does, callable from a signal handler: no allocation, no locks, no fault
// injection; errno is left as it was.
void removeCreatedFileFromSignalHandler(const RemovalTarget& target);

}  // namespace tarnwick
