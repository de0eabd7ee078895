// Removing the run's outputs from the handler of a stop signal that will not wait for the run.
#pragma once

#include "platform/file.h"

namespace tarnwick {

// Removes path only while it still names the file identity describes, as removeCreatedFile
// does, callable from a signal handler: no allocation, no locks, no fault injection; errno is
// left as it was.
void removeCreatedFileFromSignalHandler(const char* path, const FileIdentity& identity);

}  // namespace tarnwick
