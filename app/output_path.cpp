#include "app/output_path.h"

#include "image/part_set.h"
#include "platform/path.h"

namespace tarnwick {

std::string deriveOutputPath(const std::string& inputPath, const char* extension) {
  return folderOf(inputPath) + imageStem(inputPath, false) + extension;
}

}  // namespace tarnwick
