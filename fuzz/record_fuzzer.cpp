// Parses arbitrary bytes as a dumper's hash record. A record that parses holds every hash at
// its length in upper-case hexadecimal, and written back in the dumper's layout it parses to
// the same hashes.
#include <cstdlib>
#include <string>

#include "app/hash_record.h"
#include "fuzz/fuzz_input_file.h"

namespace {

bool isUpperHex(const std::string& text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzzing::MemoryFile file(data, size);
  tarnwick::HashRecord record;
  int error = 0;
  tarnwick::RecordReading reading = tarnwick::readHashRecord(file.path, &record, &error);
  if (reading == tarnwick::RecordReading::absent || reading == tarnwick::RecordReading::unreadable) std::abort();
  if (reading != tarnwick::RecordReading::parsed) return 0;
  for (int which = 0; which < tarnwick::kHashCount; ++which) {
    if (!isUpperHex(record.hex[which], 2 * tarnwick::kHashKinds[which].size)) std::abort();
  }

  const std::string rewritten = "Dumper\n\nHashes for game.wud:\n" + tarnwick::hashLines(record);
  tarnwick::fuzzing::MemoryFile again(reinterpret_cast<const std::uint8_t*>(rewritten.data()), rewritten.size());
  tarnwick::HashRecord reread;
  if (tarnwick::readHashRecord(again.path, &reread, &error) != tarnwick::RecordReading::parsed ||
      reread.hex != record.hex) {
    std::abort();
  }
  return 0;
}
