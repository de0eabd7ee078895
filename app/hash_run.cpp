#include "app/hash_run.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <new>
#include <tuple>

#include "app/exit_status.h"
#include "app/hash_record.h"
#include "app/json_paths.h"
#include "app/job_messages.h"
#include "app/run_messages.h"
#include "platform/tool/console.h"
#include "verify/image_hashes.h"

namespace tarnwick {
namespace {

// The hashes as one JSON object; record is null when there is none to check against.
int printHashesAsJson(const std::string& path, const std::string& crc32, const std::string& md5,
                      const std::string& sha1, const HashRecord* record) {
  nlohmann::ordered_json object;
  putPath(object, "path", path);
  object["crc32"] = crc32;
  object["md5"] = md5;
  object["sha1"] = sha1;
  object["record"] = nullptr;
  bool differs = record != nullptr && !differingHashes(HashRecord{crc32, md5, sha1}, *record).empty();
  if (record != nullptr) object["record"] = differs ? "differ" : "match";
  printMessage("%s\n", jsonText(object).c_str());
  return differs ? kExitHashesDiffer : kExitSuccess;
}

}  // namespace

int runHashing(const std::string& inputPath, const DiscImage* image, bool partSet, bool json) {
  if (!json) printMessage("Hashing...\n");
  ImageHashes hashes;
  JobResult result;
  try {
    result = hashImage(image, &hashes, json ? ProgressListener{} : hashingMessages());
  } catch (const std::bad_alloc&) {
    result = JobResult{Fault::noMemory, 0};
  }
  if (!succeeded(result)) {
    closeProgressLine();
    printMessage("Hashing failed: %s\n", describeFault(result).c_str());
    return kExitConversionFailed;
  }
  const HashRecord mine = recordOf(hashes);
  const std::string& crc32 = mine.crc32;
  const std::string& md5 = mine.md5;
  const std::string& sha1 = mine.sha1;
  if (!json) printMessage("CRC32: %s\nMD5: %s\nSHA1: %s\n", crc32.c_str(), md5.c_str(), sha1.c_str());

  // A record that is there but cannot be read is no proof either way: the image is unchecked.
  InputRecord found;
  if (!takeInputRecord(inputPath, partSet, true, &found)) return kExitConversionFailed;
  const std::string& recordPath = found.path;
  const HashRecord& record = found.record;
  const RecordReading reading = found.reading;
  if (json) {
    return printHashesAsJson(inputPath, crc32, md5, sha1, reading == RecordReading::parsed ? &record : nullptr);
  }
  switch (reading) {
    case RecordReading::absent:
    case RecordReading::unreadable:  // stopped above
      return kExitSuccess;
    case RecordReading::unparsable:
      printMessage(kRecordWithoutHashes, recordPath.c_str());
      return kExitSuccess;
    case RecordReading::parsed:
      break;
  }
  std::string differing = differingHashes(HashRecord{crc32, md5, sha1}, record);
  if (differing.empty()) {
    sayHashesMatch(recordPath);
    return kExitSuccess;
  }
  sayHashesDiffer(recordPath, differing, nullptr);
  return kExitHashesDiffer;
}

}  // namespace tarnwick
