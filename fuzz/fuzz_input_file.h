// Fuzz inputs as files: the image reader and the command line only take paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick::fuzzing {

// An in-memory file holding data, reachable by path while the object lives.
struct MemoryFile {
  MemoryFile(const std::uint8_t* data, std::size_t size);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  int descriptor = -1;
  std::string path;
};

// A scratch folder created once per process, for runs that write files beside their input.
const std::string& scratchFolder();

// Sends standard output to /dev/null for the rest of the process.
void silenceStandardOutput();

}  // namespace tarnwick::fuzzing
