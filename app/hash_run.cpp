/*
 * Hashes the whole image first and looks for the record beside the input afterwards, so in text
 * mode the hashes are already on the console when the record turns out to be unreadable. With json
 * the hashes and the verdict wait for each other and go out as one object. A missing record, or
 * one without hash lines, still counts as success; kExitHashesDiffer needs a parsed record that
 * disagrees.
 */
#include "app/hash_run.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <new>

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
int printHashesAsJson(const std::string& path, const HashRecord& mine, const HashRecord* record) {
  nlohmann::ordered_json object;
  putPath(object, "path", path);
  putHashes(object, mine);
  object["record"] = nullptr;
  // The null test has to come first, since the comparison dereferences record. The "record" key
  // stays null both for an absent record and for one that could not be parsed.
  bool differs = record != nullptr && !differingHashes(mine, *record).empty();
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
    // Running out of memory becomes an ordinary JobResult, so it takes the same failure path as a
    // fault that hashImage returns.
    result = JobResult{Fault::noMemory, 0};
  }
  if (!succeeded(result)) {
    closeProgressLine();
    printMessage("Hashing failed: %s\n", describeFault(result).c_str());
    return kExitConversionFailed;
  }
  const HashRecord mine = recordOf(hashes);
  if (!json) printMessage("%s", hashLines(mine).c_str());

  // A record that is there but cannot be read is no proof either way: the image is unchecked.
  InputRecord found;
  if (!takeInputRecord(inputPath, partSet, true, &found)) return kExitConversionFailed;
  const std::string& recordPath = found.path;
  const HashRecord& record = found.record;
  const RecordReading reading = found.reading;
  if (json) {
    // A null pointer stands for "nothing to compare with", so the empty strings of an unparsed
    // HashRecord are never compared with the real hashes.
    return printHashesAsJson(inputPath, mine, reading == RecordReading::parsed ? &record : nullptr);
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
  std::string differing = differingHashes(mine, record);
  if (differing.empty()) {
    sayHashesMatch(recordPath);
    return kExitSuccess;
  }
  sayHashesDiffer(recordPath, differing, nullptr);
  return kExitHashesDiffer;
}

}  // namespace tarnwick
