/*
 * Fills JSON objects with paths and hashes and turns them into text. Path strings go in byte for
 * byte; invalid UTF-8 is replaced only when jsonText dumps the object, so any extra hexadecimal
 * key must be added before that.
 */
#include "app/json_paths.h"

#include "image/stream_hashes.h"

namespace tarnwick {
namespace {

// Uses the library as the judge: dump() in its default strict mode throws on invalid UTF-8, while
// merely storing the string does not.
bool isUtf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {  // type_error 316: invalid UTF-8
    return false;
  }
}

std::string hexOf(const std::string& path) {
  return toHex(reinterpret_cast<const unsigned char*>(path.data()), path.size());
}

}  // namespace

void putPath(nlohmann::ordered_json& object, const std::string& key, const std::string& path) {
  object[key] = path;
  if (!isUtf8(path)) object[key + "_hex"] = hexOf(path);
}

void putPaths(nlohmann::ordered_json& object, const std::string& key, const std::vector<std::string>& paths) {
  object[key] = paths;
  bool allUtf8 = true;
  for (const std::string& path : paths) allUtf8 = allUtf8 && isUtf8(path);
  if (allUtf8) return;
  nlohmann::ordered_json bytes = nlohmann::ordered_json::array();
  // One bad path puts all of them into the list, so both arrays keep the same indices.
  for (const std::string& path : paths) bytes.push_back(hexOf(path));
  object[key + "_hex"] = bytes;
}

void putHashes(nlohmann::ordered_json& object, const HashRecord& record) {
  for (int which = 0; which < kHashCount; ++which) object[kHashKinds[which].jsonKey] = record.hex[which];
}

std::string jsonText(const nlohmann::ordered_json& object) {
  return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tarnwick
