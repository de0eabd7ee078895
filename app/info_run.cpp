#include "app/info_run.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app/exit_status.h"
#include "app/hash_record.h"
#include "app/json_paths.h"
#include "app/run_messages.h"
#include "image/allocation.h"
#include "platform/console.h"
#include "platform/file.h"

namespace tarnwick {
namespace {

// How many of the most shared stored blocks are read to find the block of zeros: the
// compressor stores it once, and a disc maps thousands of blocks onto it.
constexpr std::size_t kZeroCandidates = 8;

struct ImageFacts {
  const char* kind = "raw";
  std::int64_t fileSize = 0;
  std::uint32_t blockSize = 0;
  std::uint32_t blocks = 0;
  std::uint32_t storedBlocks = 0;
  std::uint32_t zeroBlocks = 0;
};

bool isZeroBlock(const DiscImage& image, std::uint32_t logicalBlock, unsigned char* buffer) {
  std::int64_t offset = std::int64_t{logicalBlock} * image.sectorSize;
  std::int64_t length = std::min<std::int64_t>(image.sectorSize, image.logicalSize - offset);
  ImageRead read = readDiscImageChecked(&image, buffer, static_cast<std::uint32_t>(length), offset);
  if (read.count != length) return false;
  return std::all_of(buffer, buffer + read.count, [](unsigned char byte) { return byte == 0; });
}

// Counts the stored blocks and the logical blocks that are zeros: the stored block of zeros
// is looked for among the most shared ones only, so a map of any size costs one sort and a
// few block reads.
void countBlocks(const DiscImage& image, ImageFacts* facts) {
  std::vector<std::uint32_t> entries(image.sectorMap.get(), image.sectorMap.get() + image.sectorCount);
  std::sort(entries.begin(), entries.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> shared;  // (logical blocks, stored block)
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t end = i;
    while (end < entries.size() && entries[end] == entries[i]) ++end;
    ++facts->storedBlocks;
    shared.emplace_back(static_cast<std::uint32_t>(end - i), entries[i]);
    i = end;
  }
  std::size_t candidates = std::min(kZeroCandidates, shared.size());
  std::partial_sort(shared.begin(), shared.begin() + static_cast<std::ptrdiff_t>(candidates), shared.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first; });
  AlignedArray<unsigned char> buffer = allocateArray<unsigned char>(image.sectorSize);
  if (!buffer) return;
  for (std::size_t c = 0; c < candidates; ++c) {
    const std::uint32_t* first = std::find(image.sectorMap.get(), image.sectorMap.get() + image.sectorCount,
                                           shared[c].second);
    auto logicalBlock = static_cast<std::uint32_t>(first - image.sectorMap.get());
    if (isZeroBlock(image, logicalBlock, buffer.get())) {
      facts->zeroBlocks = shared[c].first;
      return;
    }
  }
}

ImageFacts factsOf(const DiscImage& image, bool partSet) {
  ImageFacts facts;
  facts.fileSize = image.logicalSize;
  if (partSet) facts.kind = "part set";
  if (image.isCompressed) {
    facts.kind = "qpk";
    queryFileLength(image.fileStream, &facts.fileSize);
    facts.blockSize = image.sectorSize;
    facts.blocks = image.sectorCount;
    countBlocks(image, &facts);
  }
  return facts;
}

// The saving in tenths of a percent: how much smaller the file is than the disc.
std::string savingText(const ImageFacts& facts, std::int64_t logicalSize) {
  if (logicalSize <= 0) return "0.0%";
  long long tenths = (logicalSize - facts.fileSize) * 1000 / logicalSize;
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld.%lld%%", tenths < 0 ? "-" : "", std::llabs(tenths) / 10,
                std::llabs(tenths) % 10);
  return text;
}

}  // namespace

int runInfo(const std::vector<std::string>& files, const DiscImage* image, bool partSet, bool json) {
  const std::string& path = files.front();
  ImageFacts facts = factsOf(*image, partSet);
  std::string otherSpelling;
  const std::string recordPath = hashRecordPath(path, partSet, &otherSpelling);
  if (!otherSpelling.empty()) {
    sayRecordSpelledTwice(recordPath, otherSpelling);
    return kExitConversionFailed;
  }
  HashRecord record;
  int error = 0;
  RecordReading reading = readHashRecord(recordPath, &record, &error);
  if (reading == RecordReading::unreadable) {
    sayUnreadable(recordPath, error);
    return kExitConversionFailed;
  }
  const bool hasRecord = reading == RecordReading::parsed;

  if (json) {
    nlohmann::ordered_json object;
    putPath(object, "path", path);
    object["kind"] = facts.kind;
    object["logical_size"] = image->logicalSize;
    object["file_size"] = facts.fileSize;
    object["block_size"] = image->isCompressed ? nlohmann::ordered_json(facts.blockSize) : nullptr;
    object["blocks"] = image->isCompressed ? nlohmann::ordered_json(facts.blocks) : nullptr;
    object["stored_blocks"] = image->isCompressed ? nlohmann::ordered_json(facts.storedBlocks) : nullptr;
    object["zero_blocks"] = image->isCompressed ? nlohmann::ordered_json(facts.zeroBlocks) : nullptr;
    putPaths(object, "parts", files);
    object["record"] = nullptr;
    if (hasRecord) {
      nlohmann::ordered_json recordObject;
      putPath(recordObject, "path", recordPath);
      recordObject["crc32"] = record.crc32;
      recordObject["md5"] = record.md5;
      recordObject["sha1"] = record.sha1;
      object["record"] = recordObject;
    }
    printMessage("%s\n", jsonText(object).c_str());
    return kExitSuccess;
  }

  printMessage("Path: %s\n", path.c_str());
  printMessage("Kind: %s\n", facts.kind);
  printMessage("Logical size: %lld\n", static_cast<long long>(image->logicalSize));
  printMessage("File size: %lld\n", static_cast<long long>(facts.fileSize));
  if (image->isCompressed) {
    printMessage("Block size: %u\n", facts.blockSize);
    printMessage("Blocks: %u\n", facts.blocks);
    printMessage("Stored blocks: %u\n", facts.storedBlocks);
    printMessage("Zero blocks: %u\n", facts.zeroBlocks);
    printMessage("Saving: %s\n", savingText(facts, image->logicalSize).c_str());
  }
  printMessage("Parts: %llu\n", static_cast<unsigned long long>(files.size()));
  for (const std::string& file : files) printMessage("Part: %s\n", file.c_str());
  if (!hasRecord) {
    if (reading == RecordReading::unparsable) {
      printMessage("Record: none (\"%s\" holds no CRC32, MD5 and SHA1 lines)\n", recordPath.c_str());
    } else {
      printMessage("Record: none\n");
    }
    return kExitSuccess;
  }
  printMessage("Record: %s\n", recordPath.c_str());
  printMessage("Record CRC32: %s\nRecord MD5: %s\nRecord SHA1: %s\n", record.crc32.c_str(), record.md5.c_str(),
               record.sha1.c_str());
  return kExitSuccess;
}

}  // namespace tarnwick
