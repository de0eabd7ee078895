// The outputs a conversion plans before it creates any: the parts of a split named one way,
// and the clashes that stop it, a part beside the set in another letter case included.
#include "convert/output_plan.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace tarnwick::testing {
namespace {

TEST(OutputPlan, ASplitTakesAsManyPartsAsTheDumperWrites) {
  const std::int64_t part = std::int64_t{1} << 31;
  EXPECT_EQ(std::vector<std::string>{"d/g_part1.wud"}, splitPlan("d/g_part1.wud", 0).paths);
  EXPECT_EQ(std::vector<std::string>{"d/g_part1.wud"}, splitPlan("d/g_part1.wud", part - 1).paths);
  OutputPlan plan = splitPlan("d/g_PART1.WUD", 2 * part + 1);
  EXPECT_TRUE(plan.partSet);
  EXPECT_EQ((std::vector<std::string>{"d/g_PART1.WUD", "d/g_PART2.WUD", "d/g_PART3.WUD"}), plan.paths);
  EXPECT_FALSE(singleOutputPlan("g.qpk").partSet);
}

TEST(OutputPlan, ClashesAreFoundBeforeAnythingIsCreated) {
  ScratchFolder folder;
  const std::int64_t part = std::int64_t{1} << 31;
  OutputPlan plan = splitPlan(folder.path("g_part1.wud"), part + 1);
  EXPECT_EQ(OutputClash::Kind::none, findOutputClash(plan).kind);

  // A part after the last, in any letter case, would join the set.
  writeFile(folder.path("G_Part3.wud"), Bytes(1, 0));
  OutputClash clash = findOutputClash(plan);
  EXPECT_EQ(OutputClash::Kind::wouldJoinSet, clash.kind);
  EXPECT_EQ(folder.path("G_Part3.wud"), clash.path);

  // A name taken is found first.
  writeFile(folder.path("g_part2.wud"), Bytes(1, 0));
  clash = findOutputClash(plan);
  EXPECT_EQ(OutputClash::Kind::nameTaken, clash.kind);
  EXPECT_EQ(folder.path("g_part2.wud"), clash.path);

  // A single output has no set to join.
  EXPECT_EQ(OutputClash::Kind::none, findOutputClash(singleOutputPlan(folder.path("g.qpk"))).kind);
}

}  // namespace
}  // namespace tarnwick::testing
