// Paths and hashes in the tool's JSON. A path is bytes, and JSON text is Unicode: a path that is not UTF-8
// is written with each byte that is not part of a UTF-8 character as U+FFFD, and beside it,
// under its key with "_hex" added, its bytes in hexadecimal, from which it is rebuilt exactly.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/hash_record.h"

namespace tarnwick {

void putPath(nlohmann::ordered_json& object, const std::string& key, const std::string& path);

// A list of paths: with "<key>_hex" (every path's bytes, in order) when any is not UTF-8.
void putPaths(nlohmann::ordered_json& object, const std::string& key, const std::vector<std::string>& paths);

// Each hash of the record under its JSON key, in the order of kHashKinds.
void putHashes(nlohmann::ordered_json& object, const HashRecord& record);

// The object as text; never fails on a path (see putPath).
std::string jsonText(const nlohmann::ordered_json& object);

}  // namespace tarnwick
