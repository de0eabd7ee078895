// Parses arbitrary bytes as a dumper's hash record. A record that parses holds three hashes of
// the right lengths in upper-case hexadecimal, and written back in the dumper's layout it
// parses to the same three.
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
  if (!isUpperHex(record.crc32, 8) || !isUpperHex(record.md5, 32) || !isUpperHex(record.sha1, 40)) std::abort();

  const std::string rewritten = "Dumper\n\nHashes for game.wud:\nCRC32: " + record.crc32 + "\nMD5: " + record.md5 +
                                "\nSHA1: " + record.sha1 + "\n";
  tarnwick::fuzzing::MemoryFile again(reinterpret_cast<const std::uint8_t*>(rewritten.data()), rewritten.size());
  tarnwick::HashRecord reread;
  if (tarnwick::readHashRecord(again.path, &reread, &error) != tarnwick::RecordReading::parsed ||
      reread.crc32 != record.crc32 || reread.md5 != record.md5 || reread.sha1 != record.sha1) {
    std::abort();
  }
  return 0;
}
