/*
 * Gathers the image's facts, then takes the record beside the first file, and prints the report
 * after both have succeeded, so a failure of either leaves no half report on the console. The JSON
 * object and the "Key: value" lines are built from the same InfoFacts and InputRecord. A damaged
 * sector map does not hold the report back: it is printed in full, and the exit status becomes
 * kExitConversionFailed in both forms.
 */
#include "app/info_run.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>

#include "app/exit_status.h"
#include "app/hash_record.h"
#include "app/json_paths.h"
#include "app/run_messages.h"
#include "image/image_facts.h"
#include "platform/tool/console.h"
#include "platform/file.h"

namespace tarnwick {
namespace {

// What both output forms draw on. The kind starts as "raw" and is overwritten by factsOf where
// something more specific applies.
struct InfoFacts {
  const char* kind = "raw";
  ImageFacts image;
};

// The facts, or false where the image could not be read to gather them.
bool factsOf(const DiscImage& image, bool partSet, InfoFacts* facts, int* readError) {
  if (partSet) facts->kind = "part set";
  // Comes after the part set test on purpose: a compressed image is called "qpk" even when partSet
  // is true.
  if (image.isCompressed) facts->kind = "qpk";
  *readError = gatherImageFacts(image, &facts->image);
  return *readError == 0;
}

// The saving in tenths of a percent: how much smaller the file is than the disc.
std::string savingText(const ImageFacts& facts, std::int64_t logicalSize) {
  // Keeps the division below from dividing by zero on an empty image.
  if (logicalSize <= 0) return "0.0%";
  // Multiplying before dividing keeps the tenths in integer arithmetic: a disc of 1000 bytes in a
  // file of 250 gives 750 * 1000 / 1000 = 750, printed as "75.0%". The division drops anything
  // finer than a tenth.
  long long tenths = (logicalSize - facts.fileSize) * 1000 / logicalSize;
  char text[32];
  // The sign is printed apart from the digits because integer division would lose it: for -5
  // tenths, -5 / 10 is 0, yet the text must read "-0.5%".
  std::snprintf(text, sizeof text, "%s%lld.%lld%%", tenths < 0 ? "-" : "", std::llabs(tenths) / 10,
                std::llabs(tenths) % 10);
  return text;
}

}  // namespace

int runInfo(const std::vector<std::string>& files, const DiscImage* image, bool partSet, bool json) {
  // The list must not be empty. Its first file stands for the whole image in messages and in the
  // search for the record.
  const std::string& path = files.front();
  InfoFacts facts;
  if (int readError = 0; !factsOf(*image, partSet, &facts, &readError)) {
    sayUnreadable(path, readError);
    return kExitConversionFailed;
  }
  const ImageFacts& blocks = facts.image;
  InputRecord found;
  if (!takeInputRecord(path, partSet, true, &found)) return kExitConversionFailed;
  const std::string& recordPath = found.path;
  const HashRecord& record = found.record;
  // Absent and unparsable records both count as none here. The text form tells them apart further
  // down through reading; the JSON form gives null for both.
  const bool hasRecord = found.reading == RecordReading::parsed;
  const RecordReading reading = found.reading;

  if (json) {
    nlohmann::ordered_json object;
    putPath(object, "path", path);
    object["kind"] = facts.kind;
    object["logical_size"] = image->logicalSize;
    object["file_size"] = blocks.fileSize;
    // The four block keys are written for an uncompressed image too, with null as their value, so
    // the object has the same keys for each kind of image.
    object["block_size"] = image->isCompressed ? nlohmann::ordered_json(blocks.blockSize) : nullptr;
    object["blocks"] = image->isCompressed ? nlohmann::ordered_json(blocks.blocks) : nullptr;
    object["stored_blocks"] = image->isCompressed ? nlohmann::ordered_json(blocks.storedBlocks) : nullptr;
    object["zero_blocks"] = image->isCompressed ? nlohmann::ordered_json(blocks.zeroBlocks) : nullptr;
    object["damaged"] = blocks.damaged;
    // A list even for a single file, so a reader of the JSON need not treat one file and a part
    // set differently.
    putPaths(object, "parts", files);
    object["record"] = nullptr;
    if (hasRecord) {
      nlohmann::ordered_json recordObject;
      putPath(recordObject, "path", recordPath);
      putHashes(recordObject, record);
      object["record"] = recordObject;
    }
    printMessage("%s\n", jsonText(object).c_str());
    return blocks.damaged ? kExitConversionFailed : kExitSuccess;
  }

  printMessage("Path: %s\n", path.c_str());
  printMessage("Kind: %s\n", facts.kind);
  printMessage("Logical size: %lld\n", static_cast<long long>(image->logicalSize));
  printMessage("File size: %lld\n", static_cast<long long>(blocks.fileSize));
  if (image->isCompressed) {
    printMessage("Block size: %u\n", blocks.blockSize);
    printMessage("Blocks: %u\n", blocks.blocks);
    printMessage("Stored blocks: %u\n", blocks.storedBlocks);
    printMessage("Zero blocks: %u\n", blocks.zeroBlocks);
    printMessage("Saving: %s\n", savingText(blocks, image->logicalSize).c_str());
    // A map that points outside the file: the image cannot be read whole.
    if (blocks.damaged) printMessage("Damaged: the sector map points outside the file\n");
  }
  printMessage("Parts: %llu\n", static_cast<unsigned long long>(files.size()));
  for (const std::string& file : files) printMessage("Part: %s\n", file.c_str());
  if (!hasRecord) {
    if (reading == RecordReading::unparsable) {
      printMessage("Record: none (\"%s\" holds no CRC32, MD5 and SHA1 lines)\n", recordPath.c_str());
    } else {
      printMessage("Record: none\n");
    }
  } else {
    printMessage("Record: %s\n", recordPath.c_str());
    // The prefix turns the labels into "Record CRC32: ..." and so on, which marks the values as
    // the record's claim; this run hashes nothing itself.
    printMessage("%s", hashLines(record, "Record ").c_str());
  }
  return blocks.damaged ? kExitConversionFailed : kExitSuccess;
}

}  // namespace tarnwick
