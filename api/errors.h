// How the library's internal results become the C interface's error codes.
#pragma once

#include "image/job_result.h"
#include "image/part_set.h"
#include "tarnwick/tarnwick.h"
#include "verify/files_as_opened.h"

namespace tarnwick {

// 0, the system's error number, or a TARNWICK_ERROR_* code.
int errorCodeOf(const JobResult& result);

// Why an image did not open by its name.
int errorCodeOf(const OpenedImage& opened);

// The system's words for error, kept for the rest of the program.
const char* lastingSystemErrorText(int error);

// The error code of the exception being handled: ENOMEM for memory that cannot be had.
int errorCodeForException();

// The reader's record behind a C handle (api/reading.cpp). Reads keep no state on it, so a job
// may read it beside the program's own reads.
DiscImage* discImageOf(const tarnwick_image* image);

// The files an image opened by path was read from, as they were then; null for callbacks.
const FilesAsOpened* filesAsOpenedOf(const tarnwick_image* image);

// Runs body, whose result is an error code; no exception may cross into a C caller.
template <typename Body>
int withoutExceptions(Body body) {
  try {
    return body();
  } catch (...) {
    return errorCodeForException();
  }
}

}  // namespace tarnwick
