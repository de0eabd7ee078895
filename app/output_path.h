#pragma once

#include <string>

namespace tarnwick {

// The path the outputs of an input are named after, without an extension: the input's stem
// (its set's, for a part set), in outputFolder, or beside the input when that is empty.
std::string outputStem(const std::string& inputPath, bool partSet, const std::string& outputFolder);

}  // namespace tarnwick
