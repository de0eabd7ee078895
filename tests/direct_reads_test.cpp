// Reads past the page cache: a file read once either way takes no pages for what the cache
// did not hold, and expansions whose .qpk goes that way give back the image they always did.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "image/allocation.h"
#include "image/disc_image.h"
#include "image/part_set.h"
#include "platform/file_faults.h"
#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {
namespace {

#ifndef _WIN32
constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// Every read once either way goes past the cache while one of these lives.
struct ReadsPastCache {
  ReadsPastCache() { readPastCacheForTesting(true); }
  ~ReadsPastCache() { readPastCacheForTesting(false); }
  ReadsPastCache(const ReadsPastCache&) = delete;
  ReadsPastCache& operator=(const ReadsPastCache&) = delete;
};

// A cold file read front to back: through the cache what was read stays behind the reads for
// a while (an expansion reads repeated runs from there); past it, none of it was ever taken.
// Either way the cache holds none of it once the view is closed.
TEST(DirectReads, AColdFileReadPastTheCacheTakesNoPages) {
  ScratchFolder folder;
  const std::string path = folder.path("game.wud");
  const ImageLayout layout = {{RegionKind::random, 24 << 20, 7, 0}};
  ASSERT_TRUE(writeImageFile(path, layout, false));
  const Bytes expected = renderImage(layout);
  AlignedArray<unsigned char> buffer = allocateArray<unsigned char>(kMiB);
  ASSERT_TRUE(buffer);
  ReadsPastCache forced;
  struct Case {
    ReadOnceWay way;
    bool keptWhileRead;
  };
  for (const Case& c : {Case{ReadOnceWay::throughCache, true}, Case{ReadOnceWay::eitherWay, false}}) {
    SCOPED_TRACE(c.way == ReadOnceWay::eitherWay ? "either way" : "through the cache");
    int error = 0;
    OwnedDiscImage image(openImageFiles({path}, &error));
    ASSERT_TRUE(image) << error;
    dropFromPageCache(path);
    if (shareInPageCache(path) != 0) GTEST_SKIP() << "this file system keeps its pages";
    DiscImage view;
    if (!openReadOnceView(*image, &view, c.way)) GTEST_SKIP() << "this file system's cache cannot be asked";
    for (std::int64_t offset = 0; offset < image->logicalSize; offset += kMiB) {
      ASSERT_EQ(std::uint64_t{kMiB}, readDiscImageChecked(&view, buffer.get(), kMiB, offset).count);
      ASSERT_EQ(0, std::memcmp(buffer.get(), expected.data() + offset, kMiB)) << offset;
    }
    const double whileRead = shareInPageCache(path);
    closeReadOnceView(&view);
    if (c.keptWhileRead) {
      EXPECT_GT(whileRead, 0.5);
    } else if (readsPastPageCache(path)) {
      EXPECT_LT(whileRead, 0.01) << "nothing went past the cache";
    }
    EXPECT_LT(shareInPageCache(path), 0.01) << "a cold file was left in memory";
  }
}

// An expansion of a cold .qpk read past the cache, its runs stored earlier and its lone
// blocks read again, verified or not, gives the image back and leaves none of the .qpk in
// memory.
TEST(DirectReads, ExpansionsReadingPastTheCacheGiveTheImageBack) {
  ScratchFolder folder;
  const std::string wud = folder.path("game.wud");
  const std::string qpk = folder.path("game.qpk");
  const ImageLayout layout = discLikeLayout(std::int64_t{48} << 20, 5);
  ASSERT_TRUE(writeImageFile(wud, layout, false));
  const Bytes image = renderImage(layout);
  ASSERT_EQ(0, runInProcess({wud, "-noverify"}).status);
  ASSERT_EQ(0, removePath(wud));
  // A verification compares a file changed as lately as its clock's tick anew, through the
  // cache: the .qpk is made older than that.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ReadsPastCache forced;
  for (const char* verification : {"", "-noverify"}) {
    SCOPED_TRACE(verification);
    dropFromPageCache(qpk);
    std::vector<std::string> args = {qpk};
    if (*verification != '\0') args.push_back(verification);
    ProgramRun run = runInProcess(args);
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_TRUE(image == readFile(wud));
    EXPECT_LT(shareInPageCache(qpk), 0.05);
    ASSERT_EQ(0, removePath(wud));
  }
}
#endif

}  // namespace
}  // namespace tarnwick::testing
