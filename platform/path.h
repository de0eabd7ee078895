// How paths are cut into folder and file name on this platform.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// Where the file name starts in path: just after its last folder separator, or 0.
std::size_t fileNameStart(std::string_view path);

// The folder part of path, separator included ("" for a bare file name), so that folder +
// another file name names a file beside it.
inline std::string folderOf(std::string_view path) { return std::string(path.substr(0, fileNameStart(path))); }

}  // namespace tarnwick
