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

// folder as the start of a path of a file inside it: itself when it already ends in a
// separator (or is a Windows drive, "D:"), else with "/" added, which every platform takes.
inline std::string folderAsPrefix(std::string_view folder) {
  std::string probe = std::string(folder) + "x";
  if (fileNameStart(probe) == folder.size()) return std::string(folder);
  return std::string(folder) + "/";
}

}  // namespace tarnwick
