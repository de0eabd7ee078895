// Whole runs of the built executable: both directions, verification outcomes, and failures
// that must delete the output.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "image/compressed_format.h"
#include "image/disc_image.h"
#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {
namespace {

// Each test fills a scratch folder with a game.wud rendered from a layout or a game.qpk assembled
// by hand, runs the executable there, and then checks the exit status, the printed text and the
// files left behind. The output lands beside the input with the other extension, so a round trip
// first moves one of the two files away. Status 0 stands for success, 250 for a conversion that
// failed and 251 for a verification that failed. The disk tests at the end add a small mounted
// disk to control how much room a run has.
constexpr std::int64_t kBlock = 32768;

// The run's whole output is compared with this, so the carriage returns and trailing spaces count.
// Figures are cut, not rounded: two blocks of three give 66.6, and the ratios match 0/1, 1/2 and
// 2/3 shown as 0.0, 0.5 and 0.6.
const std::string kThreeBlockCompression =
    "Mode: Compress\nInput:\ngame.wud\nOutput:\ngame.qpk\n"
    "Compressing 3 sectors...\n"
    "\r33.3% Compression ratio: 1:0.0    \r"
    "\r66.6% Compression ratio: 1:0.5    \r"
    "\r100.0% Compression ratio: 1:0.6    \r"
    "100%   \ndone\n"
    "Checking for errors...\n0%\r100.0%   \r\n"
    "Validation successful. No errors detected.\n";

// Unlike compression, the last block has no progress line of its own here: 66.6% is followed
// directly by the closing 100%.
const std::string kThreeBlockDecompression =
    "Mode: Decompress\nInput:\ngame.qpk\nOutput:\ngame.wud\n"
    "Decompressing...\n"
    "\r33.3%   \r"
    "\r66.6%   \r"
    "100%   \ndone\n"
    "Checking for errors...\n0%\r100.0%   \r\n"
    "Validation successful. No errors detected.\n";

// The first and third blocks share seed 1 and so have the same bytes, which leaves two distinct
// blocks to store.
ImageLayout threeBlocks() {
  return {{RegionKind::random, kBlock, 1, 0}, {RegionKind::random, kBlock, 2, 0}, {RegionKind::random, kBlock, 1, 0}};
}

TEST(ConversionRun, BothDirectionsPrintExactlyTheirMessages) {
  ScratchFolder folder;
  Bytes raw = renderImage(threeBlocks());
  writeFile(folder.path("game.wud"), raw);
  ProgramRun compression = runTarnwick(folder.root, {"game.wud"});
  EXPECT_EQ(kThreeBlockCompression, compression.output);
  EXPECT_EQ(0, compression.status);
  // One block holds the header and sector map and two hold data, so the file is 98,304 bytes, the
  // same length as the raw image.
  EXPECT_EQ(3 * kBlock, fileLength(folder.path("game.qpk")));

  // With the source renamed, the game.wud read back below can only have come from the expansion.
  ASSERT_EQ(0, movePath(folder.path("game.wud"), folder.path("original.wud")));
  ProgramRun decompression = runTarnwick(folder.root, {"game.qpk"});
  EXPECT_EQ(kThreeBlockDecompression, decompression.output);
  EXPECT_EQ(0, decompression.status);
  EXPECT_EQ(raw, readFile(folder.path("game.wud")));
}

TEST(ConversionRun, NoVerifyEndsAfterTheConversion) {
  ScratchFolder folder;
  writeFile(folder.path("game.wud"), renderImage(threeBlocks()));
  ProgramRun run = runTarnwick(folder.root, {"game.wud", "-noverify"});
  EXPECT_EQ(0, run.status);
  // Verification would print more text after "done", so finding this at the very end shows that it
  // did not run.
  const std::string end = "100%   \ndone\n";
  EXPECT_EQ(end, run.output.substr(run.output.size() - end.size()));
}

// Compress, expand the result elsewhere, compare with the original.
TEST(ConversionRun, RoundTripsAreExact) {
  // The sizes sit on the edges: the 32-byte minimum, then one byte less than a block, exactly a
  // block and one byte more. The last two add a mixed image with an odd tail, and runs of zeros
  // and 0xFF ending in a 5-byte block.
  const std::vector<ImageLayout> layouts = {
      {{RegionKind::random, 32, 1, 0}},
      {{RegionKind::random, kBlock - 1, 2, 0}},
      {{RegionKind::random, kBlock, 3, 0}},
      {{RegionKind::random, kBlock + 1, 4, 0}},
      discLikeLayout(5 * 1024 * 1024 + 777, 5),
      {{RegionKind::zeros, 3 * kBlock, 0, 0}, {RegionKind::fill, 2 * kBlock + 5, 0, 0xFF}},
  };
  for (bool verify : {true, false}) {
    for (const ImageLayout& layout : layouts) {
      SCOPED_TRACE(std::to_string(layoutSize(layout)) + (verify ? " verified" : " unverified"));
      ScratchFolder folder;
      Bytes raw = renderImage(layout);
      writeFile(folder.path("game.wud"), raw);
      std::vector<std::string> args = {"game.wud"};
      if (!verify) args.push_back("-noverify");
      ASSERT_EQ(0, runTarnwick(folder.root, args).status);
      ASSERT_EQ(0, makeFolder(folder.path("back")));
      ASSERT_EQ(0, movePath(folder.path("game.qpk"), folder.path("back/game.qpk")));
      // Only the input name changes, so -noverify, if it was given, applies to the expansion too.
      args[0] = "back/game.qpk";
      ProgramRun run = runTarnwick(folder.root, args);
      ASSERT_EQ(0, run.status) << run.output;
      EXPECT_EQ(raw, readFile(folder.path("back/game.wud")));
    }
  }
}

// A 6 GiB image, mostly holes, with data at the start, across the 4 GiB mark (where 32-bit
// offsets would wrap) and at the end: both directions, verified, give back its bytes.
TEST(ConversionRun, LargeSparseImageRoundTrips) {
  // The second random region starts 50,000 bytes before the 4 GiB mark and ends 50,000 after it.
  // The total is 6 GiB plus 1 byte, so the last block holds a single byte.
  const ImageLayout layout = {{RegionKind::random, 100000, 21, 0},
                              {RegionKind::zeros, (std::int64_t{4} << 30) - 150000, 0, 0},
                              {RegionKind::random, 100000, 22, 0},
                              {RegionKind::zeros, (std::int64_t{2} << 30) - 60000, 0, 0},
                              {RegionKind::random, 10001, 23, 0}};
  ScratchFolder folder;
  ASSERT_TRUE(writeImageFile(folder.path("game.wud"), layout, true));
  ASSERT_EQ(0, runTarnwick(folder.root, {"game.wud"}).status);
  ASSERT_EQ(0, makeFolder(folder.path("back")));
  ASSERT_EQ(0, movePath(folder.path("game.qpk"), folder.path("back/game.qpk")));
  ProgramRun run = runTarnwick(folder.root, {"back/game.qpk"});
  ASSERT_EQ(0, run.status) << run.output;
  ASSERT_EQ(layoutSize(layout), fileLength(folder.path("back/game.wud")));
  OwnedDiscImage expanded(openDiscImage(folder.path("back/game.wud").c_str()));
  ASSERT_TRUE(expanded);
  // Three windows are compared instead of rendering 6 GiB in memory. The middle one covers the
  // whole region across 4 GiB with 10,000 zero bytes on either side, and the last one takes in the
  // final 10,001 random bytes and the end of the hole before them.
  for (std::int64_t offset : {std::int64_t{0}, (std::int64_t{4} << 30) - 60000, layoutSize(layout) - 20000}) {
    Bytes expected(120000), got(120000);
    renderImageBytes(layout, offset, expected.data(), expected.size());
    // The last window starts 20,000 bytes before the end of the image, so its read returns less
    // than 120,000 bytes, and both buffers are cut to what came back.
    got.resize(readDiscImage(expanded.get(), got.data(), 120000, offset));
    expected.resize(got.size());
    EXPECT_EQ(expected, got) << offset;
  }
}

// Images written by hand with other block sizes, stored blocks shared and out of order.
TEST(ConversionRun, ExpandsForeignBlockSizes) {
  for (std::uint32_t sectorSize : {256u, 4096u, 65536u}) {
    SCOPED_TRACE(sectorSize);
    CraftedImage crafted;
    crafted.sectorSize = sectorSize;
    // Seven logical blocks draw on four stored ones: blocks 0, 1 and 3 are used twice, and the
    // first entry points at the last stored block, so reading the stored blocks in sequence would
    // give wrong bytes.
    crafted.sectorMap = {3, 1, 1, 0, 2, 3, 0};
    // Taking off 9 bytes shortens the last block without dropping it: with 256-byte blocks the
    // size is 1,783, which still needs seven map entries.
    crafted.uncompressedSize = std::int64_t{sectorSize} * 7 - 9;
    Bytes expected;
    for (std::uint32_t k = 0; k < 4; ++k) crafted.storedBlocks.push_back(numberedBlock(k, sectorSize));
    for (std::uint32_t k : crafted.sectorMap) {
      expected.insert(expected.end(), crafted.storedBlocks[k].begin(), crafted.storedBlocks[k].end());
    }
    // The loop above appended whole blocks, so the 9 bytes past the logical size are cut from the
    // last one.
    expected.resize(static_cast<std::size_t>(crafted.uncompressedSize));
    ScratchFolder folder;
    writeFile(folder.path("game.qpk"), buildCompressedImage(crafted));
    ProgramRun run = runTarnwick(folder.root, {"game.qpk"});
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_EQ(expected, readFile(folder.path("game.wud")));
  }
}

// An expanded image under 32 bytes is no image, so verification cannot open it.
TEST(ConversionRun, TinyLogicalSizes) {
  for (std::int64_t size : {0, 10}) {
    SCOPED_TRACE(size);
    CraftedImage crafted;
    crafted.uncompressedSize = size;
    if (size > 0) crafted.storedBlocks = {numberedBlock(1, 32768)};
    ScratchFolder folder;
    writeFile(folder.path("game.qpk"), buildCompressedImage(crafted));
    ProgramRun verified = runTarnwick(folder.root, {"game.qpk"});
    EXPECT_EQ(251, verified.status);
    const std::string end = "done\nChecking for errors...\nFailed to open \"game.wud\"\n"
                            "Validation failed. \"game.wud\" is corrupted.\n";
    EXPECT_EQ(end, verified.output.substr(verified.output.size() - end.size()));
    EXPECT_FALSE(fileExists(folder.path("game.wud")));

    // The failed verification deleted its output, so the same folder serves again. Without
    // verification the 0-byte or 10-byte result is kept.
    ProgramRun unverified = runTarnwick(folder.root, {"game.qpk", "-noverify"});
    EXPECT_EQ(0, unverified.status);
    EXPECT_EQ(size, fileLength(folder.path("game.wud")));
  }
  ScratchFolder folder;
  writeFile(folder.path("game.qpk"), buildCompressedImage(CraftedImage{}));
  // An image with no bytes has no blocks to report, so no percentage line comes between
  // "Decompressing..." and the closing 100%.
  EXPECT_EQ("Mode: Decompress\nInput:\ngame.qpk\nOutput:\ngame.wud\nDecompressing...\n100%   \ndone\n",
            runTarnwick(folder.root, {"game.qpk", "-noverify"}).output);
}

// Damage that reading meets: the run fails, says so on a line of its own, keeps nothing.
TEST(ConversionRun, DamagedImagesFailTheConversion) {
  struct Case {
    const char* name;
    CraftedImage image;
  };
  CraftedImage entryPastEnd;
  entryPastEnd.uncompressedSize = 40 * kBlock;
  entryPastEnd.sectorMap = std::vector<std::uint32_t>(40, 0);
  // Blocks 0 to 34 are good, so the damage lies well inside the image and not at its first block.
  entryPastEnd.sectorMap[35] = 0xFFFFFFFFu;
  entryPastEnd.storedBlocks = {numberedBlock(0, 32768)};
  CraftedImage sizePastData;
  sizePastData.uncompressedSize = 3 * kBlock;
  // Entry 2 names a third stored block, but the file holds only two, so the data ends before the
  // size in the header is reached.
  sizePastData.sectorMap = {0, 1, 2};
  sizePastData.storedBlocks = {numberedBlock(0, 32768), numberedBlock(1, 32768)};
  const Case cases[] = {{"map entry past the end", entryPastEnd}, {"size past the data", sizePastData}};
  for (const Case& c : cases) {
    for (bool verify : {true, false}) {
      SCOPED_TRACE(c.name);
      ScratchFolder folder;
      Bytes file = buildCompressedImage(c.image);
      writeFile(folder.path("game.qpk"), file);
      std::vector<std::string> args = {"game.qpk"};
      if (!verify) args.push_back("-noverify");
      ProgramRun run = runTarnwick(folder.root, args);
      EXPECT_EQ(250, run.status);
      // The leading newline is part of the check: it ends the progress line, so the message does
      // not share a line with a percentage.
      const std::string end = "\nConversion failed: cannot read the input: it is truncated or damaged\n";
      EXPECT_EQ(end, run.output.substr(run.output.size() - end.size())) << run.output;
      EXPECT_FALSE(fileExists(folder.path("game.wud")));
      EXPECT_EQ(file, readFile(folder.path("game.qpk")));
    }
  }
}

#ifndef _WIN32  // under Wine, tests/wine_endings.sh fills a small disk from outside
// A full disk.
TEST(ConversionRun, FullDiskFailsTheConversion) {
  // Random blocks do not repeat, so the 2 MiB input compresses to 65 blocks, or 2,080 KiB.
  // Together they need over 4 MiB, and the disk has 3 MiB.
  ScratchFolder folder;
  SmallDisk small(folder, 3 << 20);
  if (!small.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
  const std::string& disk = small.path;
  ImageLayout layout = {{RegionKind::random, 2 * 1024 * 1024, 8, 0}};
  ASSERT_TRUE(writeImageFile(disk + "/game.wud", layout, false));
  ProgramRun run = runTarnwick(disk, {"game.wud"});
  EXPECT_EQ(250, run.status);
  const std::string end = "\nConversion failed: cannot write the output: No space left on device\n";
  EXPECT_EQ(end, run.output.substr(run.output.size() - end.size())) << run.output;
  EXPECT_FALSE(fileExists(disk + "/game.qpk"));

  // Decompression into the same full disk: a compressed image made elsewhere.
  ASSERT_EQ(0, removePath((disk + "/game.wud")));
  ASSERT_TRUE(writeImageFile(folder.path("big.wud"), {{RegionKind::random, 2 * 1024 * 1024, 9, 0}}, false));
  ASSERT_EQ(0, runTarnwick(folder.root, {"big.wud", "-noverify"}).status);
  writeFile(disk + "/game.qpk", readFile(folder.path("big.qpk")));
  // The filler and the 2,080 KiB compressed image take 2,780 of 3,072 KiB, leaving under 300 KiB
  // for a 2 MiB expansion.
  writeFile(disk + "/filler", Bytes(700 * 1024, 1));
  run = runTarnwick(disk, {"game.qpk"});
  EXPECT_EQ(250, run.status);
  EXPECT_EQ(end, run.output.substr(run.output.size() - end.size())) << run.output;
  EXPECT_FALSE(fileExists(disk + "/game.wud"));
}

// Where the output lives in memory, its pages are taken ahead of the writes, far past where a
// compression of mostly zeros ends, and across an expansion's holes. The output still fits
// wherever it fits without that, keeps its bytes, and holds no space past its end or in its
// holes once written: roomy, the pages taken past it are given back; tight, the taking fills
// the disk before the writes do, which must not fail the run.
TEST(ConversionRun, AnOutputInMemoryTakesOnlyTheSpaceOfItsBytes) {
  ImageLayout layout;
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    layout.push_back({RegionKind::random, std::int64_t{1} << 20, seed, 0});
    layout.push_back({RegionKind::zeros, std::int64_t{24} << 20, 0, 0});
  }
  ScratchFolder folder;
  ASSERT_TRUE(writeImageFile(folder.path("game.wud"), layout, true));
  ASSERT_EQ(0, runTarnwick(folder.root, {"game.wud", "-noverify"}).status);
  const Bytes expected = readFile(folder.path("game.qpk"));
  const std::int64_t pages = 4096;
  // Room for the input's 3 MiB of data, the compressed file and two spare pages, rounded down to
  // whole pages. The 75 MiB image compresses to 98 blocks (header and map, 96 random, one of
  // zeros), which gives 768 + 784 + 2 = 1,554 pages.
  const std::int64_t tight = (3 * (std::int64_t{1} << 20) + std::int64_t(expected.size()) + 2 * pages) / pages * pages;
  struct Case {
    const char* name;
    std::int64_t diskSize;
    bool verify;
  };
  for (const Case& c : {Case{"tight", tight, true}, Case{"roomy", std::int64_t{256} << 20, false}}) {
    SCOPED_TRACE(c.name);
    ScratchFolder inner;
    SmallDisk small(inner, c.diskSize);
    if (!small.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
    ASSERT_TRUE(writeImageFile(small.path + "/game.wud", layout, true));
    std::vector<std::string> args = {"game.wud"};
    if (!c.verify) args.push_back("-noverify");
    ProgramRun run = runTarnwick(small.path, args);
    EXPECT_EQ(0, run.status) << run.output;
    std::string output = small.path + "/game.qpk";
    EXPECT_EQ(expected, readFile(output));
    struct stat status {};
    ASSERT_EQ(0, ::stat(output.c_str(), &status));
    // st_blocks counts units of 512 bytes. The space held may reach the file's length rounded up
    // to a full page, so one page kept beyond the end fails the check.
    EXPECT_LE(std::int64_t{status.st_blocks} * 512, (std::int64_t{status.st_size} + pages - 1) / pages * pages);
  }

  const Bytes image = readFile(folder.path("game.wud"));
  const std::int64_t dataBytes = 3 * (std::int64_t{1} << 20);
  // The tight size serves this direction too, because the same two files share the disk. The 75
  // MiB output fits only if its zero runs stay holes.
  const Case expansions[] = {{"tight expansion", tight, true}, {"roomy expansion", std::int64_t{256} << 20, false}};
  for (const Case& c : expansions) {
    SCOPED_TRACE(c.name);
    ScratchFolder inner;
    SmallDisk small(inner, c.diskSize);
    if (!small.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
    writeFile(small.path + "/game.qpk", expected);
    std::vector<std::string> args = {"game.qpk"};
    if (!c.verify) args.push_back("-noverify");
    ProgramRun run = runTarnwick(small.path, args);
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_EQ(image, readFile(small.path + "/game.wud"));
    // The bound is the three random MiB alone, so a single page held in a zero run would exceed
    // it.
    EXPECT_LE(bytesHeldBy(small.path + "/game.wud"), dataBytes);
  }
}
#endif

}  // namespace
}  // namespace tarnwick::testing
