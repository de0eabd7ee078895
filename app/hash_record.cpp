#include "app/hash_record.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/run_messages.h"
#include "convert/output_transaction.h"
#include "image/ascii_case.h"
#include "image/part_set.h"
#include "image/stream_hashes.h"
#include "platform/file.h"
#include "platform/path.h"

namespace tarnwick {
namespace {

// A record is a few hundred bytes; its hash lines come first. A larger file (a log with the
// record at its top) is read this far.
constexpr std::int64_t kRecordPrefixSize = 1 << 20;

// The text without a byte-order mark; UTF-16 (as Notepad saves) becomes its ASCII letters, which
// are all a record's hash lines hold.
std::string plainText(std::string text) {
  // A text shorter than the mark simply compares unequal, so an empty file needs no check of its
  // own.
  auto startsWith = [&](std::string_view mark) { return text.compare(0, mark.size(), mark) == 0; };
  if (startsWith("\xEF\xBB\xBF")) return text.substr(3);
  bool littleEndian = startsWith("\xFF\xFE");
  if (!littleEndian && !startsWith("\xFE\xFF")) return text;
  std::string narrow;
  // Starts behind the two-byte mark; an odd byte left at the end is dropped.
  for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
    char low = text[littleEndian ? i : i + 1];
    char high = text[littleEndian ? i + 1 : i];
    // A unit with a high byte must not pass as its low byte: U+0141 would otherwise read as 'A', a
    // valid hexadecimal digit. The '?' makes such a field fail instead.
    narrow += high == 0 ? low : '?';
  }
  return narrow;
}

bool isHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    char u = asciiUpper(c);
    if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'F'))) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// Takes "NAME: value" when NAME is name (ASCII case ignored) and value is hex of length.
bool takeField(std::string_view line, std::string_view name, std::size_t length, std::string* value) {
  // The length is checked first, as line[name.size()] needs a character after the name. Only the
  // line is upper-cased, so name must be given in upper case.
  if (line.size() < name.size() + 1 || asciiUpperCase(line.substr(0, name.size())) != name || line[name.size()] != ':') {
    return false;
  }
  std::string_view rest = trimmed(line.substr(name.size() + 1));
  if (!isHex(rest, length)) return false;
  *value = asciiUpperCase(rest);
  return true;
}

bool parseRecord(std::string_view text, HashRecord* record) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(trimmed(text.substr(start, end - start)));
    start = end + 1;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Dumpers and users write the heading in any case, as they do the hash lines.
    if (asciiUpperCase(lines[i].substr(0, 11)) != "HASHES FOR " || lines[i].back() != ':') continue;
    HashRecord found;
    bool complete = i + kHashCount < lines.size();
    for (int which = 0; complete && which < kHashCount; ++which) {
      const HashKind& kind = kHashKinds[which];
      complete = takeField(lines[i + 1 + which], kind.label, 2 * kind.size, &found.hex[which]);
    }
    if (complete) {
      *record = found;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string hashRecordPath(const std::string& inputPath, bool partSet, std::string* otherSpelling) {
  return spelledInFolder(folderOf(inputPath) + imageStem(inputPath, partSet) + ".txt", otherSpelling);
}

std::string spelledInFolder(const std::string& path, std::string* otherSpelling) {
  const std::string folder = folderOf(path);
  const std::string name = path.substr(folder.size());
  if (otherSpelling != nullptr) otherSpelling->clear();
  std::vector<std::string> entries;
  // A folder that cannot be listed still has the record under its own spelling, if at all.
  if (listFolder(folder, &entries) != 0) return folder + name;
  std::vector<std::string> spellings;
  for (const std::string& entry : entries) {
    if (equalsIgnoringAsciiCase(entry, name)) spellings.push_back(entry);
  }
  if (spellings.empty()) return folder + name;
  // Sorted so that the choice does not depend on the order the folder is listed in: of "game.txt"
  // and "GAME.TXT", the upper-case one is returned and the other reported.
  std::sort(spellings.begin(), spellings.end());
  if (spellings.size() > 1 && otherSpelling != nullptr) *otherSpelling = folder + spellings[1];
  return folder + spellings[0];
}

bool takeInputRecord(const std::string& inputPath, bool partSet, bool read, InputRecord* found) {
  std::string otherSpelling;
  found->path = hashRecordPath(inputPath, partSet, &otherSpelling);
  if (!otherSpelling.empty()) {
    sayRecordSpelledTwice(found->path, otherSpelling);
    return false;
  }
  if (!read || !pathExists(found->path.c_str())) return true;
  int error = 0;
  found->reading = readHashRecord(found->path, &found->record, &error);
  if (found->reading != RecordReading::unreadable) return true;
  sayUnreadable(found->path, error);
  return false;
}

HashRecord recordOf(const ImageHashes& hashes) {
  HashRecord record;
  for (int which = 0; which < kHashCount; ++which) {
    record.hex[which] = toHex(hashes.digests[which].data(), kHashKinds[which].size);
  }
  return record;
}

std::string differingHashes(const HashRecord& mine, const HashRecord& theirs) {
  std::string differing;
  for (int which = 0; which < kHashCount; ++which) {
    if (mine.hex[which] == theirs.hex[which]) continue;
    if (!differing.empty()) differing += ", ";
    differing += kHashKinds[which].label;
  }
  return differing;
}

std::string hashLines(const HashRecord& record, const char* prefix) {
  std::string lines;
  for (int which = 0; which < kHashCount; ++which) {
    lines += std::string(prefix) + kHashKinds[which].label + ": " + record.hex[which] + "\n";
  }
  return lines;
}

int writeHashRecord(const std::string& path, const std::string& dumpName, const HashRecord& record) {
  const std::string text =
      "Hashes taken by Tarnwick while compressing the dump\n\nHashes for " + dumpName + ":\n" + hashLines(record);
  // Like every output: complete and on the disk before it has its name, never replacing one.
  OutputTransaction output;
  OutputsBegun begin = beginOutputs(&output, singleOutputPlan(path));
  if (begin.clash.kind != OutputClash::Kind::none) return EEXIST;
  if (begin.systemError != 0) return begin.systemError;
  PlatformFile& file = output.outputs.front().file;
  int error = writeFileAt(file, text.data(), text.size(), 0);
  if (error == 0) error = syncFile(file);
  int closeError = closeFile(&file);
  if (error == 0) error = closeError;
  if (error == 0) error = nameOutputs(&output).naming.systemError;
  return error;  // an output left unnamed goes with the transaction
}

RecordReading readHashRecord(const std::string& path, HashRecord* record, int* systemError) {
  *systemError = 0;
  PlatformFile file;
  if (int error = openFileForReading(path.c_str(), &file)) {
    // A missing record is an ordinary result, so systemError stays 0; other failures to open are
    // reported with their number.
    if (error == ENOENT) return RecordReading::absent;
    *systemError = error;
    return RecordReading::unreadable;
  }
  std::int64_t length = 0;
  int error = queryFileLength(file, &length);
  std::string text;
  if (error == 0) {
    text.resize(static_cast<std::size_t>(std::min(length, kRecordPrefixSize)));
    ReadOutcome got = readFileAt(file, text.data(), text.size(), 0);
    error = got.error;
    // Cut to what was really read, so a file that shrank after its length was taken leaves no zero
    // bytes behind the text.
    text.resize(static_cast<std::size_t>(got.count));
  }
  closeFile(&file);  // read-only: nothing of ours is at stake if the close fails
  if (error != 0) {
    *systemError = error;
    return RecordReading::unreadable;
  }
  return parseRecord(plainText(std::move(text)), record) ? RecordReading::parsed : RecordReading::unparsable;
}

}  // namespace tarnwick
