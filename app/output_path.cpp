#include "app/output_path.h"

namespace tarnwick {

std::string deriveOutputPath(const std::string& inputPath, const char* extension) {
  std::size_t slash = inputPath.rfind('/');
  std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = inputPath.rfind('.');
  std::string output = inputPath;
  if (dot != std::string::npos && dot >= nameStart) output.erase(dot);
  return output + extension;
}

}  // namespace tarnwick
