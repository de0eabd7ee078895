/*
 * Builds the list of output paths and looks on the disk for files that stand in its way, creating
 * nothing itself. The split and raw planners settle the names; findOutputClash tests them while
 * they should still be free, and findClashOfNamedSet reads the set back after naming, when the
 * planned files themselves exist.
 */
#include "convert/output_plan.h"

#include <algorithm>

#include "image/compressed_format.h"
#include "image/part_set.h"
#include "platform/file.h"

namespace tarnwick {

OutputPlan singleOutputPlan(const std::string& path) { return OutputPlan{{path}, false}; }

OutputPlan rawOutputPlan(const std::string& path) {
  return looksLikeFirstPart(path) ? OutputPlan{{path}, true} : singleOutputPlan(path);
}

bool rawOutputReadsBack(const std::string& path, std::int64_t logicalSize) {
  return !looksLikeFirstPart(path) || logicalSize != kDumperPartSize;
}

OutputPlan partSetPlan(const std::string& firstPartPath, std::int64_t partCount) {
  OutputPlan plan;
  plan.partSet = true;
  for (std::int64_t part = 1; part <= partCount; ++part) {
    plan.paths.push_back(partPath(firstPartPath, static_cast<std::uint64_t>(part)));
  }
  return plan;
}

OutputPlan splitPlan(const std::string& firstPartPath, std::int64_t logicalSize) {
  return partSetPlan(firstPartPath, dumperPartCount(logicalSize));
}

bool splitReadsBack(std::int64_t logicalSize) {
  // An image of two and a half parts passes; one of exactly two leaves no remainder and fails, as
  // does an empty one.
  return logicalSize >= kHeaderSize && logicalSize % kDumperPartSize != 0;
}

OutputClash findOutputClash(const OutputPlan& plan) {
  for (std::size_t i = 0; i < plan.paths.size(); ++i) {
    const std::string& path = plan.paths[i];
    if (pathExists(path.c_str())) return OutputClash{OutputClash::Kind::nameTaken, path};
    if (!plan.partSet) continue;
    // Parts count from 1, the index from 0. The exact name was free, so a hit is another spelling.
    std::string spelled = findPartNamed(plan.paths.front(), i + 1);
    if (!spelled.empty()) return OutputClash{OutputClash::Kind::nameTaken, spelled};
  }
  if (plan.partSet && !plan.paths.empty()) {
    std::string joining = findPartNamed(plan.paths.front(), plan.paths.size() + 1);
    if (!joining.empty()) return OutputClash{OutputClash::Kind::wouldJoinSet, joining};
  }
  return {};
}

OutputClash findClashOfNamedSet(const OutputPlan& plan) {
  if (!plan.partSet || plan.paths.empty()) return {};
  PartSetProblem problem;
  const std::vector<std::string> found = findPartSet(plan.paths.front(), &problem);
  if (problem.kind == PartSetProblem::Kind::partSpelledTwice) {
    // Either of the two spellings may be the planned one; the clash names the other.
    const bool firstIsPlanned = std::find(plan.paths.begin(), plan.paths.end(), problem.path) != plan.paths.end();
    return OutputClash{OutputClash::Kind::nameTaken, firstIsPlanned ? problem.otherPath : problem.path};
  }
  // With 3 parts planned and 4 found, found[3] is the one that joined.
  if (found.size() > plan.paths.size()) return OutputClash{OutputClash::Kind::wouldJoinSet, found[plan.paths.size()]};
  return {};
}

}  // namespace tarnwick
