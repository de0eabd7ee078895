// The system's words for an error number, as a string of the caller's own (the C library's
// strerror may hand out a buffer that its next call overwrites).
#pragma once

#include <string>

namespace tarnwick {

std::string systemErrorText(int error);

}  // namespace tarnwick
