// The hash record a dumper writes beside a dump ("game.txt"): a banner, an empty line, then
//   Hashes for game.wud:
//   CRC32: 1A2B3C4D
//   MD5: 0123456789ABCDEF0123456789ABCDEF
//   SHA1: 0123456789ABCDEF0123456789ABCDEF01234567
#pragma once

#include <array>
#include <string>

#include "image/hash_kinds.h"

namespace tarnwick {

// One hash line's value for each row of kHashKinds, in upper-case hexadecimal, as the tool
// prints it.
struct HashRecord {
  std::array<std::string, kHashCount> hex;
};

enum class RecordReading {
  absent,      // no file of that name
  parsed,
  unreadable,  // the file exists but cannot be read; systemError says why
  unparsable,  // the file holds no complete "Hashes for ...:" block
};

// Where the record of an input lies: beside it, named after its stem (the file name without
// its extension, and without "_part1" for a part set): game.qpk, game.wud and
// game_part1.wud all look for game.txt. The name is found ASCII case ignored, as dumpers on
// FAT32 and Windows write it either way, and given as the folder spells it; where two entries
// spell it, otherSpelling (when not null) gets the second, else "".
std::string hashRecordPath(const std::string& inputPath, bool partSet, std::string* otherSpelling = nullptr);

// The same for any path: the entry of its folder that spells its file name, ASCII case ignored,
// or path itself when there is none.
std::string spelledInFolder(const std::string& path, std::string* otherSpelling = nullptr);

// Reads the record at path, whatever its size: the hash lines are looked for in its first
// mebibyte. Lines may end in CRLF or LF, the text may start with a byte-order mark (UTF-8, or
// UTF-16 as Notepad saves it), hexadecimal may be in any case.
RecordReading readHashRecord(const std::string& path, HashRecord* record, int* systemError);

// The record beside an input, as a run takes it.
struct InputRecord {
  std::string path;  // where it lies, or would lie
  RecordReading reading = RecordReading::absent;
  HashRecord record;  // when parsed
};

// Finds the record of an input (see hashRecordPath) and, with read, reads it. False where the
// run stops, having said why: two entries of the folder spell its name, or it is there but
// cannot be read. Where nothing lies under its name, nothing is opened.
bool takeInputRecord(const std::string& inputPath, bool partSet, bool read, InputRecord* found);

// The hashes as the record writes them.
HashRecord recordOf(const ImageHashes& hashes);

// The names of the hashes that differ, e.g. "MD5, SHA1"; empty when all match.
std::string differingHashes(const HashRecord& mine, const HashRecord& theirs);

// The hash lines as the console and the record write them, each label after prefix:
// "CRC32: 1A2B3C4D\nMD5: ...\nSHA1: ...\n".
std::string hashLines(const HashRecord& record, const char* prefix = "");

// What a record from a read says: the stock phrase of a record that holds no hashes.
inline constexpr const char* kRecordWithoutHashes =
    "Ignoring \"%s\": it holds no CRC32, MD5 and SHA1 lines under \"Hashes for ...:\"\n";

// Writes a record in the dumper's layout for the dump named dumpName to a new file at path,
// never replacing one, and syncs it. Returns 0 or the system's error number (EEXIST).
int writeHashRecord(const std::string& path, const std::string& dumpName, const HashRecord& record);

}  // namespace tarnwick
