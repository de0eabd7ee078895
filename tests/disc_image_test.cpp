// The image reader on crafted files: both kinds, every header bound, damaged maps, reads at
// and across block and image ends.
#include "image/disc_image.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "image/allocation.h"
#include "image/compressed_format.h"
#include "image/part_set.h"
#include "platform/file_faults.h"
#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {
namespace {

// Reads [offset, offset + length) and returns the bytes the reader claims to have delivered.
Bytes readRange(DiscImage* image, std::int64_t offset, std::uint32_t length) {
  Bytes buffer(length, 0xEE);
  buffer.resize(readDiscImage(image, buffer.data(), length, offset));
  return buffer;
}

OwnedDiscImage openBytes(const ScratchFolder& folder, const Bytes& file) {
  writeFile(folder.path("image"), file);
  return OwnedDiscImage(openDiscImage(folder.path("image").c_str()));
}

TEST(DiscImage, RawFilesOpenFrom32Bytes) {
  ScratchFolder folder;
  EXPECT_FALSE(openBytes(folder, Bytes(31, 7)));
  OwnedDiscImage image = openBytes(folder, Bytes(32, 7));
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->isCompressed);
  EXPECT_EQ(32, image->logicalSize);
  EXPECT_EQ(0u, image->sectorSize);
  EXPECT_FALSE(image->sectorMap);
  EXPECT_FALSE(openDiscImage(folder.path("missing").c_str()));
}

TEST(DiscImage, RawReadsStopAtTheLogicalEnd) {
  ScratchFolder folder;
  Bytes file = numberedBlock(3, 1000);
  OwnedDiscImage image = openBytes(folder, file);
  ASSERT_TRUE(image);
  EXPECT_EQ(Bytes(file.begin() + 990, file.end()), readRange(image.get(), 990, 64));
  EXPECT_TRUE(readRange(image.get(), 1000, 64).empty());
  EXPECT_TRUE(readRange(image.get(), 5000, 64).empty());
  EXPECT_TRUE(readRange(image.get(), -1, 64).empty());
}

// Logical blocks 0..4 map onto stored blocks 2, 0, 0, 1, 2: out of order and shared.
struct SharedLayout {
  std::uint32_t sectorSize;
  std::int64_t size;  // ends inside logical block 4
};
void PrintTo(const SharedLayout& c, std::ostream* out) { *out << c.sectorSize; }

class CompressedReads : public ::testing::TestWithParam<SharedLayout> {};

TEST_P(CompressedReads, ReassembleTheLogicalBytesAtEveryOffset) {
  const std::uint32_t sectorSize = GetParam().sectorSize;
  CraftedImage crafted;
  crafted.sectorSize = sectorSize;
  crafted.uncompressedSize = GetParam().size;
  crafted.sectorMap = {2, 0, 0, 1, 2};
  crafted.storedBlocks = {numberedBlock(10, sectorSize), numberedBlock(11, sectorSize),
                          numberedBlock(12, sectorSize)};
  Bytes logical;
  for (std::uint32_t stored : crafted.sectorMap) {
    Bytes block = crafted.storedBlocks[stored];
    logical.insert(logical.end(), block.begin(), block.end());
  }
  logical.resize(static_cast<std::size_t>(crafted.uncompressedSize));

  ScratchFolder folder;
  OwnedDiscImage image = openBytes(folder, buildCompressedImage(crafted));
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->isCompressed);
  EXPECT_EQ(crafted.uncompressedSize, image->logicalSize);
  EXPECT_EQ(5u, image->blockCount);
  EXPECT_EQ(dataOffsetFor(5, sectorSize), image->dataOffset);

  const std::int64_t size = crafted.uncompressedSize;
  const std::int64_t s = sectorSize;
  struct Range { std::int64_t offset; std::int64_t length; };
  const Range ranges[] = {
      {0, size},                   // everything in one read
      {s / 2, s},                  // middle of block 0 to middle of block 1
      {s - 1, 2},                  // the last byte of one block and the first of the next
      {s, 2 * s},                  // two shared blocks, block aligned
      {2 * s + 3, s + 5},          // stored block 0 then stored block 1
      {size - 10, 100},            // straddles the logical end
      {0, 1}, {size - 1, 1},
  };
  for (const Range& range : ranges) {
    SCOPED_TRACE(range.offset);
    std::int64_t end = std::min(size, range.offset + range.length);
    Bytes expected(logical.begin() + range.offset, logical.begin() + end);
    EXPECT_EQ(expected, readRange(image.get(), range.offset, static_cast<std::uint32_t>(range.length)));
  }
  EXPECT_TRUE(readRange(image.get(), size, 10).empty());
  EXPECT_TRUE(readRange(image.get(), size + s * 100, 10).empty());
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, CompressedReads,
                         ::testing::Values(SharedLayout{256, 4 * 256 + 17}, SharedLayout{4096, 4 * 4096 + 1},
                                           SharedLayout{32768, 4 * 32768 + 32767}));

TEST(DiscImage, EmptyCompressedImageReadsNothing) {
  ScratchFolder folder;
  CraftedImage crafted;
  crafted.uncompressedSize = 0;
  OwnedDiscImage image = openBytes(folder, buildCompressedImage(crafted));
  ASSERT_TRUE(image);
  EXPECT_EQ(0, image->logicalSize);
  EXPECT_EQ(0u, image->blockCount);
  EXPECT_EQ(32768, image->dataOffset);
  EXPECT_TRUE(readRange(image.get(), 0, 100).empty());
}

struct HeaderCase {
  const char* name;
  std::uint32_t sectorSize;
  std::int64_t uncompressedSize;
  std::int64_t cutAt;  // -1: whole file
  bool opens;
};
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class Headers : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Headers, OpenOnlyWhenUsable) {
  const HeaderCase& c = GetParam();
  CraftedImage crafted;
  crafted.sectorSize = c.sectorSize;
  crafted.uncompressedSize = c.uncompressedSize;
  if (c.sectorSize != 0 && blockCountFor(c.uncompressedSize, c.sectorSize) > 8) crafted.sectorMap = {0, 0, 0, 0};
  crafted.cutAt = c.cutAt;
  ScratchFolder folder;
  OwnedDiscImage image = openBytes(folder, buildCompressedImage(crafted));
  EXPECT_EQ(c.opens, static_cast<bool>(image));
}

INSTANTIATE_TEST_SUITE_P(
    DiscImage, Headers,
    ::testing::Values(HeaderCase{"BlockSize255", 255, 1000, -1, false},
                      HeaderCase{"BlockSize256", 256, 1000, -1, true},
                      HeaderCase{"BlockSizeLargestAccepted", 0x0FFFFFFF, 1000, 36, true},
                      HeaderCase{"BlockSize2To28", 0x10000000, 1000, 36, false},
                      HeaderCase{"BlockSizeZero", 0, 0, -1, false},
                      HeaderCase{"NegativeSize", 32768, -1, -1, false},
                      HeaderCase{"SmallestNegativeSize", 32768, INT64_MIN, -1, false},
                      // 2^32 blocks of 256 bytes: one more than the sector map can count.
                      HeaderCase{"BlockCountOver32Bits", 256, std::int64_t{1} << 40, -1, false},
                      // Three entries announced, the file ends inside the second.
                      HeaderCase{"SectorMapCutShort", 32768, 3 * 32768, 32 + 6, false},
                      HeaderCase{"HeaderCutShort", 32768, 100, 20, false},
                      HeaderCase{"SectorMapComplete", 32768, 3 * 32768, 32 + 12, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A raw file that happens to begin with the magic is taken for a compressed image: it opens
// as one when its header is usable, and otherwise not at all.
TEST(DiscImage, RawFileWithTheMagicIsNeverReadAsRaw) {
  ScratchFolder folder;
  Bytes file(64, 0);
  encodeCompressedHeader(CompressedHeader{32768, 40}, file.data());
  OwnedDiscImage image = openBytes(folder, file);
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->isCompressed);
  EXPECT_EQ(40, image->logicalSize);
  // Its one stored block lies beyond the end of the file: the read comes up short.
  EXPECT_TRUE(readRange(image.get(), 0, 40).empty());

  encodeCompressedHeader(CompressedHeader{100, 40}, file.data());
  EXPECT_FALSE(openBytes(folder, file));
  file[3] = '1';  // "QPK1" is no magic: a raw image of 64 bytes
  image = openBytes(folder, file);
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->isCompressed);
  EXPECT_EQ(64, image->logicalSize);
}

// A damaged piece ends the read: what is counted is the image's, up to the damage, and
// nothing after it, even where later pieces could be read.
TEST(DiscImage, ADamagedPieceEndsTheRead) {
  CraftedImage crafted;
  crafted.sectorSize = 256;
  crafted.uncompressedSize = 3 * 256;
  crafted.sectorMap = {0, 0xFFFFFFFFu, 0};
  crafted.storedBlocks = {numberedBlock(1, 256)};
  ScratchFolder folder;
  OwnedDiscImage image = openBytes(folder, buildCompressedImage(crafted));
  ASSERT_TRUE(image);
  Bytes buffer(3 * 256, 0xEE);
  ImageRead read = readDiscImageChecked(image.get(), buffer.data(), 3 * 256, 0);
  EXPECT_EQ(256u, read.count);
  Bytes block = numberedBlock(1, 256);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), buffer.begin()));
  EXPECT_EQ(0, read.error);  // short because the file ends, not because the system failed
  // From the damaged block on, nothing can be read; after it, reads go on.
  EXPECT_EQ(0u, readDiscImageChecked(image.get(), buffer.data(), 2 * 256, 256).count);
  EXPECT_EQ(256u, readDiscImageChecked(image.get(), buffer.data(), 256, 512).count);

  // A failing piece: nothing after it counts, and the image does not remember the failure.
  resetFileCalls();
  armFileFault(FileFault{FileCall::read, 1, EIO});
  read = readDiscImageChecked(image.get(), buffer.data(), 3 * 256, 0);
  armFileFaults({});
  EXPECT_EQ(0u, read.count);
  EXPECT_EQ(EIO, read.error);
  EXPECT_EQ(256u, readDiscImageChecked(image.get(), buffer.data(), 3 * 256, 0).count);

  // A missing stored block repeated: the second copy is not taken from the failed first.
  crafted.sectorMap = {1, 1, 0};
  image = openBytes(folder, buildCompressedImage(crafted));
  ASSERT_TRUE(image);
  EXPECT_EQ(0u, readDiscImage(image.get(), buffer.data(), 3 * 256, 0));

  // The last stored block cut short: the count ends where its bytes do.
  crafted.sectorMap = {0, 1, 2};
  crafted.storedBlocks = {numberedBlock(1, 256), numberedBlock(2, 256), numberedBlock(3, 256)};
  Bytes file = buildCompressedImage(crafted);
  file.resize(file.size() - 100);
  image = openBytes(folder, file);
  ASSERT_TRUE(image);
  read = readDiscImageChecked(image.get(), buffer.data(), 3 * 256, 0);
  EXPECT_EQ(3u * 256 - 100, read.count);
  EXPECT_EQ(0, read.error);
  Bytes expected;
  for (std::uint32_t n : {1u, 2u, 3u}) {
    Bytes one = numberedBlock(n, 256);
    expected.insert(expected.end(), one.begin(), one.end());
  }
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + read.count, expected.begin()));
}

#ifndef _WIN32  // FIFOs, /dev/null and loop devices are POSIX; Windows refuses NUL instead
TEST(DiscImage, RefusesFoldersAndFifosWithoutBlocking) {
  ScratchFolder folder;
  EXPECT_FALSE(openDiscImage(folder.root.c_str()));
  ASSERT_EQ(0, ::mkfifo(folder.path("fifo").c_str(), 0644));
  EXPECT_FALSE(openDiscImage(folder.path("fifo").c_str()));
  EXPECT_FALSE(openDiscImage("/dev/null"));
}

// A disc drive is a block device: it stays a valid raw input. A loop device stands in for it.
TEST(DiscImage, BlockDevicesOpenAsRawImages) {
  ScratchFolder folder;
  Bytes content = numberedBlock(5, 1 << 20);
  writeFile(folder.path("backing"), content);
  std::string command = "losetup -f --show " + folder.path("backing") + " 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  char device[256] = {};
  bool attached = pipe != nullptr && std::fgets(device, sizeof device, pipe) != nullptr;
  if (pipe != nullptr) ::pclose(pipe);
  if (!attached) GTEST_SKIP() << "needs root and a free loop device";
  std::string path(device, std::strcspn(device, "\n"));
  OwnedDiscImage image(openDiscImage(path.c_str()));
  // Detached now, it goes once the image lets go of it.
  EXPECT_EQ(0, std::system(("losetup -d " + path).c_str())) << "the loop device stays attached";
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->isCompressed);
  EXPECT_EQ(1 << 20, image->logicalSize);
  EXPECT_EQ(Bytes(content.begin() + 1000, content.begin() + 1100), readRange(image.get(), 1000, 100));
}
#else
TEST(DiscImage, RefusesFoldersAndDevices) {
  ScratchFolder folder;
  EXPECT_FALSE(openDiscImage(folder.root.c_str()));
  EXPECT_FALSE(openDiscImage("NUL"));
  EXPECT_FALSE(openDiscImage("CON"));
}
#endif

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

// Holes are filled with zeros without being read: reads that start and end in holes, in data
// and across both, and up to the end of a file that ends in a hole, give the file's bytes,
// whether they come front to back (each stretch the file system reports then serves many
// reads), back to front or in no order.
TEST(DiscImage, SparseRawFilesReadAsTheirBytes) {
  ScratchFolder folder;
  const ImageLayout layout = {{RegionKind::zeros, 5 << 20, 0, 0},        {RegionKind::random, 70000, 1, 0},
                              {RegionKind::zeros, 3 << 20, 0, 0},        {RegionKind::random, 1 << 20, 2, 0},
                              {RegionKind::zeros, (2 << 20) + 333, 0, 0}};
  ASSERT_TRUE(writeImageFile(folder.path("sparse.wud"), layout, true));
  const Bytes expected = renderImage(layout);
  OwnedDiscImage image(openDiscImage(folder.path("sparse.wud").c_str()));
  ASSERT_TRUE(image);
  ASSERT_EQ(layoutSize(layout), image->logicalSize);
  std::vector<std::pair<std::int64_t, std::uint32_t>> reads = {
      {0, 4096}, {(5 << 20) - 100, 200}, {(5 << 20) + 69990, 30}, {(5 << 20) - 1, 70002},
      {0, static_cast<std::uint32_t>(expected.size())}, {image->logicalSize - 500, 4096}};
  for (std::uint32_t length : {4096u, 65543u, 1u << 20}) {
    std::vector<std::pair<std::int64_t, std::uint32_t>> sweep;
    for (std::int64_t offset = 0; offset < image->logicalSize; offset += length) sweep.push_back({offset, length});
    reads.insert(reads.end(), sweep.begin(), sweep.end());
    reads.insert(reads.end(), sweep.rbegin(), sweep.rend());
  }
  for (auto [offset, length] : reads) {
    SCOPED_TRACE(std::to_string(offset) + " " + std::to_string(length));
    Bytes buffer(length, 0xEE);
    ImageRead read = readDiscImageChecked(image.get(), buffer.data(), length, offset);
    std::size_t delivered = std::min<std::size_t>(length, expected.size() - static_cast<std::size_t>(offset));
    ASSERT_EQ(delivered, read.count);
    EXPECT_EQ(0, read.error);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(delivered),
                           expected.begin() + offset));
  }
}

// An input read once is read leaving the page cache as it was, where its files allow; the bytes are the same
// whatever the offset, length and buffer of a read, across holes, part ends, the image end and
// a compressed image's runs and repeated blocks.
TEST(DiscImage, AReadOnceViewReadsTheSameBytes) {
  ScratchFolder folder;
  const ImageLayout layout = {{RegionKind::random, 3 << 20, 1, 0},       {RegionKind::zeros, 2 << 20, 0, 0},
                              {RegionKind::random, 70001, 2, 0},         {RegionKind::zeros, (1 << 20) + 333, 0, 0},
                              {RegionKind::random, 1234567, 3, 0}};
  ASSERT_TRUE(writeImageFile(folder.path("whole.wud"), layout, true));
  const Bytes expected = renderImage(layout);
  // Parts of a length no disk block divides, so every part after the first starts unaligned.
  const std::size_t partSize = 2'000'001;
  std::vector<std::string> partPaths;
  for (std::size_t start = 0; start < expected.size(); start += partSize) {
    partPaths.push_back(folder.path("part" + std::to_string(partPaths.size() + 1) + ".wud"));
    writeFile(partPaths.back(), Bytes(expected.begin() + static_cast<std::ptrdiff_t>(start),
                                      expected.begin() + static_cast<std::ptrdiff_t>(
                                                             std::min(start + partSize, expected.size()))));
  }
  ASSERT_EQ(0, runTarnwick(folder.root, {"whole.wud", "-noverify"}).status);
  const std::vector<std::vector<std::string>> images = {
      {folder.path("whole.wud")}, partPaths, {folder.path("whole.qpk")}};
  AlignedArray<unsigned char> buffer = allocateArray<unsigned char>((2 << 20) + kPageSize);
  ASSERT_TRUE(buffer);
  for (const std::vector<std::string>& paths : images) {
    int error = 0;
    OwnedDiscImage image(openImageFiles(paths, &error));
    ASSERT_TRUE(image) << error;
    DiscImage view;
    if (!openReadOnceView(*image, &view)) GTEST_SKIP() << "this file system reads through its cache only";
    std::vector<std::pair<std::int64_t, std::uint32_t>> reads = {{0, 4096}, {4096, 100}, {image->logicalSize - 4096, 8192}};
    for (std::uint32_t length : {4096u, 65543u, 1u << 20, 2u << 20}) {
      for (std::int64_t offset = 0; offset < image->logicalSize; offset += length) reads.push_back({offset, length});
    }
    for (std::size_t misalignment : {std::size_t{0}, std::size_t{1}}) {
      for (auto [offset, length] : reads) {
        SCOPED_TRACE(paths.front() + " " + std::to_string(offset) + " " + std::to_string(length) + " +" +
                     std::to_string(misalignment));
        unsigned char* into = buffer.get() + misalignment;
        std::memset(into, 0xEE, length);
        ImageRead read = readDiscImageChecked(&view, into, length, offset);
        std::size_t delivered = std::min<std::size_t>(length, expected.size() - static_cast<std::size_t>(offset));
        ASSERT_EQ(delivered, read.count);
        EXPECT_EQ(0, read.error);
        EXPECT_TRUE(std::equal(into, into + delivered, expected.begin() + offset));
      }
    }
    closeReadOnceView(&view);
    // The image itself reads as before once the view is gone.
    EXPECT_EQ(Bytes(expected.begin(), expected.begin() + 4096), readRange(image.get(), 0, 4096));
  }
}

#ifndef _WIN32
// Read once, a file the page cache did not hold is not left in it, and one it held stays there
// and is not read from the disk again.
TEST(DiscImage, AReadOnceViewLeavesThePageCacheAsItFoundIt) {
  ScratchFolder folder;
  const std::string path = folder.path("game.wud");
  const ImageLayout layout = {{RegionKind::random, 24 << 20, 4, 0}};
  ASSERT_TRUE(writeImageFile(path, layout, false));
  const Bytes expected = renderImage(layout);
  AlignedArray<unsigned char> buffer = allocateArray<unsigned char>(1 << 20);
  ASSERT_TRUE(buffer);
  int error = 0;
  OwnedDiscImage image(openImageFiles({path}, &error));
  ASSERT_TRUE(image) << error;
  constexpr std::int64_t kPiece = 1 << 20;
  auto readAt = [&](DiscImage* view, std::int64_t offset) {
    ASSERT_EQ(std::uint64_t{kPiece}, readDiscImageChecked(view, buffer.get(), kPiece, offset).count);
    ASSERT_EQ(0, std::memcmp(buffer.get(), expected.data() + offset, kPiece)) << offset;
  };
  // Front to back, as a conversion reads, going back now and then for a piece read before, as
  // an expansion does for blocks stored earlier.
  auto readOnce = [&] {
    DiscImage view;
    ASSERT_TRUE(openReadOnceView(*image, &view));
    for (std::int64_t offset = 0; offset < image->logicalSize; offset += kPiece) {
      readAt(&view, offset);
      if (offset % (4 * kPiece) == 3 * kPiece) readAt(&view, offset / 2 / kPiece * kPiece);
    }
    closeReadOnceView(&view);
  };
  DiscImage probe;
  if (!openReadOnceView(*image, &probe)) GTEST_SKIP() << "this file system's cache cannot be asked";
  closeReadOnceView(&probe);
  dropFromPageCache(path);
  if (shareInPageCache(path) != 0) GTEST_SKIP() << "this file system keeps its pages";
  readOnce();
  EXPECT_LT(shareInPageCache(path), 0.01) << "a cold file was left in memory";
  readFile(path);
  ASSERT_GT(shareInPageCache(path), 0.99);
  const std::int64_t before = bytesReadFromTheDisk();
  readOnce();
  EXPECT_GT(shareInPageCache(path), 0.99) << "a warm file was let go of";
  if (before >= 0) {
    EXPECT_LT(bytesReadFromTheDisk() - before, 1 << 20) << "a warm file was read from the disk";
  }
}

// A file read ahead steadily, whose reader stops reading for a while, is read on ahead of it,
// and what was read ahead and never reached is let go of all the same: when the reads end, and
// when they jump past the stretch they were in. (A run stopped while pages are still on their
// way in may leave those: the cache cannot let go of a page being read.)
TEST(DiscImage, AFileReadOnceSteadilyReadsAheadAndLetsGoOfWhatItDidNotReach) {
  ScratchFolder folder;
  const std::string path = folder.path("game.qpk");
  constexpr std::int64_t kMegabyte = 1 << 20;
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, file);
    const Bytes megabyte(kMegabyte, 0x5A);
    for (int written = 0; written < 224; ++written) ASSERT_EQ(1u, std::fwrite(megabyte.data(), kMegabyte, 1, file));
    ASSERT_EQ(0, std::fclose(file));
  }
  AlignedArray<unsigned char> buffer = allocateArray<unsigned char>(kMegabyte);
  ASSERT_TRUE(buffer);
  const std::vector<std::pair<const char*, std::vector<std::int64_t>>> cases = {
      {"stops", {0}},
      {"jumps", {0, 150 * kMegabyte}},
  };
  for (const auto& [name, offsets] : cases) {
    SCOPED_TRACE(name);
    dropFromPageCache(path);
    if (shareInPageCache(path) != 0) GTEST_SKIP() << "this file system keeps its pages";
    PlatformFile file;
    ASSERT_EQ(0, openFileForReading(path.c_str(), &file));
    if (openReadOnceReads(&file, ReadOnceAhead::steadily) != 0) {
      closeFile(&file);
      GTEST_SKIP() << "this file system's cache cannot be asked";
    }
    for (std::int64_t offset : offsets) {
      ReadOutcome read = readFileAt(file, buffer.get(), kMegabyte, offset);
      ASSERT_EQ(std::uint64_t{kMegabyte}, read.count);
      // 64 MiB ahead of the read: far more than the read and the kernel's own read-ahead.
      EXPECT_TRUE(waitUntil([&] { return shareInPageCache(path) >= 0.28; })) << "not read ahead";
      // Pages still on their way in cannot be let go of yet, and the cache counts a page only
      // once it is in: wait until what it holds has stayed the same for a while. The kernel
      // reads ahead of the thread's own reads, by how much it alone knows.
      double held = -1;
      auto heldSince = std::chrono::steady_clock::now();
      EXPECT_TRUE(waitUntil([&] {
        const double share = shareInPageCache(path);
        const auto now = std::chrono::steady_clock::now();
        if (share != held) {
          held = share;
          heldSince = now;
        }
        return now - heldSince >= std::chrono::milliseconds(500);
      })) << "still reading ahead";
    }
    closeReadOnceReads(&file);
    EXPECT_LT(shareInPageCache(path), 0.01) << "pages read ahead were left in memory";
    closeFile(&file);
  }
}
#endif

// Some file systems find the next hole by walking the file page by page, so a read that asks
// anew every time costs time in proportion to the file's length. Read front to back the way a
// compression does, with a block read back from the start after every chunk, the file system
// is asked about each stretch of holes or data only once.
TEST(DiscImage, ReadingFrontToBackAsksWhereHolesLieOncePerStretch) {
  ScratchFolder folder;
  const std::vector<std::pair<const char*, ImageLayout>> cases = {
      {"dense", {{RegionKind::random, 6 << 20, 3, 0}}},
      {"sparse", {{RegionKind::zeros, 5 << 20, 0, 0}, {RegionKind::random, 70000, 1, 0},
                  {RegionKind::zeros, 3 << 20, 0, 0}, {RegionKind::random, 1 << 20, 2, 0},
                  {RegionKind::zeros, (2 << 20) + 333, 0, 0}}},
  };
  constexpr std::uint32_t kChunk = 128 * 1024;
  constexpr std::uint32_t kReadBack = 32 * 1024;
  for (const auto& [name, layout] : cases) {
    SCOPED_TRACE(name);
    const std::string path = folder.path(std::string(name) + ".wud");
    ASSERT_TRUE(writeImageFile(path, layout, true));
    const Bytes expected = renderImage(layout);
    OwnedDiscImage image(openDiscImage(path.c_str()));
    ASSERT_TRUE(image);
    resetFileCalls();
    Bytes chunk(kChunk);
    Bytes block(kReadBack);
    for (std::int64_t offset = 0; offset < image->logicalSize; offset += kChunk) {
      auto length = static_cast<std::uint32_t>(std::min<std::int64_t>(kChunk, image->logicalSize - offset));
      ASSERT_EQ(length, readDiscImageChecked(image.get(), chunk.data(), length, offset).count);
      ASSERT_TRUE(std::equal(chunk.begin(), chunk.begin() + length, expected.begin() + offset));
      ASSERT_EQ(kReadBack, readDiscImageChecked(image.get(), block.data(), kReadBack, 0).count);
      ASSERT_TRUE(std::equal(block.begin(), block.end(), expected.begin()));
    }
    // Five stretches at most; asking for every read would be well over a hundred questions.
    EXPECT_LE(countHoleQueries(), 8u);
  }
}

// A raw image read back while its expansion writes it: what the file system said of a hole
// is kept only for the part behind the gate, so a stretch that was a hole when first asked
// about and is written later reads as its bytes once the gate has passed it.
TEST(DiscImage, AGrowingFileTrustsItsHolesOnlyBehindTheGate) {
  ScratchFolder folder;
  const std::string path = folder.path("growing.wud");
  PlatformFile writer;
  FileIdentity identity;
  ASSERT_EQ(0, createFileExclusively(path.c_str(), &writer, &identity));
  const Bytes first = numberedBlock(1, 65536);
  const Bytes later = numberedBlock(2, 65536);
  ASSERT_EQ(0, writeFileAt(writer, first.data(), first.size(), 0));
  ASSERT_EQ(0, resizeFile(writer, 1 << 20));  // a hole up to the end, for now
  int error = 0;
  OwnedDiscImage image(prepareGrowingRawImage(1 << 20, 1, 0, &error));
  ASSERT_TRUE(image);
  ConversionGate gate;
  ASSERT_EQ(0, openGrowingImageFiles(image.get(), {path}, gate));
  advanceGate(&gate, 128 * 1024);
  Bytes buffer(65536, 0xEE);
  ASSERT_EQ(65536u, readDiscImageChecked(image.get(), buffer.data(), 65536, 65536).count);
  EXPECT_EQ(Bytes(65536, 0), buffer);
  ASSERT_EQ(0, writeFileAt(writer, later.data(), later.size(), 256 * 1024));
  advanceGate(&gate, 1 << 20);
  ASSERT_EQ(65536u, readDiscImageChecked(image.get(), buffer.data(), 65536, 256 * 1024).count);
  EXPECT_EQ(later, buffer);
  EXPECT_EQ(0, closeGrowingImageFiles(image.get()));
  EXPECT_EQ(0, closeFile(&writer));
}

}  // namespace
}  // namespace tarnwick::testing
