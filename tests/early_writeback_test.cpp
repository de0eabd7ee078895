// What a job's output leaves in the page cache: the stretches kept cached on purpose and the
// last few behind the writer stay, the rest is forgotten once on the disk.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "convert/early_writeback.h"
#include "test_support.h"

namespace tarnwick {
namespace {

using testing::ScratchFolder;
using testing::shareInPageCache;

struct CachedOutputCase {
  bool forgetsWritten;
  std::int64_t keptCachedStretches;
  double share;  // of the file's pages left cached
};

void PrintTo(const CachedOutputCase& kind, std::ostream* out) {
  *out << (kind.forgetsWritten ? "forgets" : "keeps") << " after " << kind.keptCachedStretches << " stretches";
}

class CachedOutput : public ::testing::TestWithParam<CachedOutputCase> {};

TEST_P(CachedOutput, IsTheKeptStartAndTheStretchesBehindTheWriter) {
  constexpr std::int64_t kStretches = 8;
  ScratchFolder scratch;
  const std::string path = scratch.path("output");
  PlatformFile file;
  FileIdentity identity;
  ASSERT_EQ(createFileExclusively(path.c_str(), &file, &identity), 0);
  if (fileLivesInMemory(file)) {
    closeFile(&file);
    GTEST_SKIP() << "a file in memory is never written back";
  }
  EarlyWriteback writeback =
      earlyWriteback(GetParam().forgetsWritten, GetParam().keptCachedStretches * kWritebackStretch);
  // Written as a writer writes, in pieces smaller than a stretch.
  std::vector<unsigned char> piece(kWritebackStretch / 4, 0x5A);
  std::int64_t written = 0;
  while (written < kStretches * kWritebackStretch) {
    ASSERT_EQ(writeFileAt(file, piece.data(), piece.size(), written), 0);
    written += static_cast<std::int64_t>(piece.size());
    ASSERT_EQ(noteWritten(&writeback, file, written), 0);
  }
  ASSERT_EQ(syncFile(file), 0);
  ASSERT_EQ(closeFile(&file), 0);
  const double share = shareInPageCache(path);
  if (share < 0) GTEST_SKIP() << "this system cannot tell what its cache holds";
  EXPECT_NEAR(share, GetParam().share, 0.02);
}

// Eight stretches written; four behind the writer always stay cached.
INSTANTIATE_TEST_SUITE_P(EarlyWriteback, CachedOutput,
                         ::testing::Values(CachedOutputCase{true, 0, 4.0 / 8}, CachedOutputCase{true, 2, 6.0 / 8},
                                           CachedOutputCase{true, 8, 1.0}, CachedOutputCase{false, 0, 1.0}),
                         [](const ::testing::TestParamInfo<CachedOutputCase>& info) {
                           return info.param.forgetsWritten
                                      ? "Keeping" + std::to_string(info.param.keptCachedStretches) + "Stretches"
                                      : std::string("NotForgetting");
                         });

}  // namespace
}  // namespace tarnwick
