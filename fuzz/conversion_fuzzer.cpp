// Runs the whole tool on arbitrary bytes, with and without verification, and checks what a
// user relies on: no crash, the input untouched, an output kept only by a run that succeeded.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "fuzz/fuzz_input_file.h"

using namespace tarnwick;

namespace {

// A file that is missing or cannot be opened reads as empty, so the caller's size check also
// catches an input the tool deleted, unless that input was empty.
std::vector<std::uint8_t> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// lstat does not follow links, so even a dangling link counts as existing.
bool exists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

void runOnce(const std::uint8_t* data, std::size_t size, bool verify) {
  const std::string& folder = fuzzing::scratchFolder();
  const std::string input = folder + "/game.img";
  std::string outputs[] = {folder + "/game.wud", folder + "/game.qpk"};
  {
    // The inner scope closes the stream, so the bytes are flushed before the tool opens the file.
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const char* argv[] = {"tarnwick", input.c_str(), "-noverify"};
  // An argument count of 2 hides -noverify from the tool.
  int status = runCommandLine(verify ? 2 : 3, argv);
  std::vector<std::uint8_t> after = readWhole(input);
  if (after.size() != size || (size != 0 && std::memcmp(after.data(), data, size) != 0)) std::abort();
  bool kept = exists(outputs[0]) || exists(outputs[1]);
  if (status != 0 && kept) std::abort();
  // Below 32 bytes, success without an output is accepted.
  if (status == 0 && size >= 32 && !kept) std::abort();
  // Both runs share these names, and a leftover would count as kept in the next one.
  for (const std::string& output : outputs) ::unlink(output.c_str());
  ::unlink(input.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool silenced = (fuzzing::silenceStandardOutput(), true);
  (void)silenced;
  runOnce(data, size, true);
  runOnce(data, size, false);
  return 0;
}
