#include "app/output_path.h"

#include "platform/path.h"

namespace tarnwick {

std::string deriveOutputPath(const std::string& inputPath, const char* extension) {
  std::size_t nameStart = fileNameStart(inputPath);
  std::size_t dot = inputPath.rfind('.');
  std::string output = inputPath;
  if (dot != std::string::npos && dot >= nameStart) output.erase(dot);
  return output + extension;
}

}  // namespace tarnwick
