#pragma once

#include <string>

namespace tarnwick {

// The input path with the extension of its last path component replaced by extension
// (which includes its dot), or with extension appended when that component has no dot.
// Only the file name is looked at, so the output stays in the input's folder.
std::string deriveOutputPath(const std::string& inputPath, const char* extension);

// The path the outputs of an input are named after, without an extension: the input's stem
// (its set's, for a part set), in outputFolder, or beside the input when that is empty.
std::string outputStem(const std::string& inputPath, bool partSet, const std::string& outputFolder);

}  // namespace tarnwick
