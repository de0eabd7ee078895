/*
 * Joins folder and stem by plain concatenation, so the folder part must already end in any
 * separator it needs.
 */
#include "app/output_path.h"

#include "image/part_set.h"
#include "platform/path.h"

namespace tarnwick {

std::string outputStem(const std::string& inputPath, bool partSet, const std::string& outputFolder) {
  const std::string folder = outputFolder.empty() ? folderOf(inputPath) : folderAsPrefix(outputFolder);
  return folder + imageStem(inputPath, partSet);
}

}  // namespace tarnwick
