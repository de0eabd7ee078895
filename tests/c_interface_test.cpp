// The C interface as programs that link the library meet it: reads that count only the image's
// bytes and say why they stop, the ways to open, and conversions that print nothing, leave
// nothing behind on failure and never replace a file.
#include "tarnwick/tarnwick.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>
#include <set>
#include <string>

#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {
namespace {

// The sizes and offsets in these tests are worked out in blocks of this length. It is also the
// block size the library's own compression is expected to report in InfoTellsWhatAnImageIs, so a
// raw image cut every kBlock bytes lines up with the blocks of a .qpk made from it.
constexpr std::uint32_t kBlock = 32768;

// An image of distinct blocks, each saying where it came from, and a repeat of block 0.
Bytes distinctBlocks(std::uint32_t count) {
  Bytes bytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The last index is turned back into 0. With count 40, blocks 0 to 38 are distinct and block
    // 39 repeats block 0, which is why a compressed copy is expected to store 39 blocks for 40
    // logical ones.
    Bytes block = numberedBlock(i == count - 1 ? 0 : i, kBlock);
    bytes.insert(bytes.end(), block.begin(), block.end());
  }
  return bytes;
}

// Every stored block of a .qpk written by hand: logical block i is stored block i.
CraftedImage craftedOf(const Bytes& raw) {
  CraftedImage crafted;
  crafted.uncompressedSize = static_cast<std::int64_t>(raw.size());
  // Each step copies a full kBlock, so raw must be a whole number of blocks: a shorter tail would
  // make the end iterator run past the vector. The repeat that distinctBlocks puts at the end is
  // stored again here, so 40 logical blocks become 40 stored ones.
  for (std::size_t offset = 0; offset < raw.size(); offset += kBlock) {
    crafted.storedBlocks.emplace_back(raw.begin() + offset, raw.begin() + offset + kBlock);
  }
  return crafted;
}

// What one tarnwick_read gave back. The bytes are trimmed to the count, so they can be compared
// directly with a slice of the expected image.
struct Reading {
  std::uint32_t count = 0;
  int error = 0;
  Bytes bytes;
};

Reading readAt(const tarnwick_image* image, std::uint32_t length, std::int64_t offset) {
  Reading reading;
  // The filler makes a byte that is counted but was not written stand out when the result is
  // compared with the image.
  reading.bytes.assign(length, 0xEE);
  reading.count = tarnwick_read(image, reading.bytes.data(), length, offset, &reading.error);
  // What lies past the count is dropped because the call does not vouch for it. Tests of damaged
  // images compare only the bytes the call says it read.
  reading.bytes.resize(reading.count);
  return reading;
}

// There is no clamping: offset plus length must stay within bytes, so callers pass a count already
// known to fit.
Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t length) {
  return Bytes(bytes.begin() + offset, bytes.begin() + offset + length);
}

// Null arguments come first, then the edges of a read on a real 1000-byte image, then files that
// cannot be opened. Each refusal must come back as a value or an error code.
TEST(CInterface, ArgumentsNoCallCanServeAreRefusedAndNeverCrash) {
  int error = 0;
  EXPECT_EQ(nullptr, tarnwick_open(nullptr, &error));
  EXPECT_EQ(TARNWICK_ERROR_INVALID_ARGUMENT, error);
  EXPECT_EQ(nullptr, tarnwick_open_callbacks(nullptr, 100, nullptr, &error));
  EXPECT_EQ(TARNWICK_ERROR_INVALID_ARGUMENT, error);
  EXPECT_EQ(-1, tarnwick_logical_size(nullptr));
  EXPECT_EQ(0, tarnwick_is_compressed(nullptr));
  tarnwick_image_info info;
  EXPECT_EQ(TARNWICK_ERROR_INVALID_ARGUMENT, tarnwick_info(nullptr, &info));
  unsigned char buffer[64];
  EXPECT_EQ(0u, tarnwick_read(nullptr, buffer, sizeof buffer, 0, &error));
  EXPECT_EQ(TARNWICK_ERROR_INVALID_ARGUMENT, error);
  // Closing nothing counts as success, so a caller can close the result of a failed open without
  // checking it.
  EXPECT_EQ(0, tarnwick_close(nullptr));
  EXPECT_EQ(TARNWICK_ERROR_INVALID_ARGUMENT, tarnwick_compress(nullptr, "x", nullptr, nullptr));
  // The output name is what is turned down here: the tests that split an image successfully pass a
  // name ending in _part1.wud. The answer is an invalid argument, not the ENOENT of a missing
  // input.
  EXPECT_EQ(TARNWICK_ERROR_INVALID_ARGUMENT, tarnwick_expand_to_parts("x.qpk", "x.wud", nullptr, nullptr));
  EXPECT_EQ(TARNWICK_ERROR_INVALID_ARGUMENT, tarnwick_hash("x", nullptr, nullptr, nullptr));

  ScratchFolder folder;
  writeFile(folder.path("game.wud"), numberedBlock(7, 1000));
  tarnwick_image* image = tarnwick_open(folder.path("game.wud").c_str(), &error);
  ASSERT_NE(nullptr, image);
  EXPECT_EQ(0, error);
  EXPECT_EQ(TARNWICK_ERROR_INVALID_ARGUMENT, tarnwick_info(image, nullptr));
  struct Case {
    void* buffer;
    std::int64_t offset;
    std::uint32_t count;
    int error;
  };
  // The buffer holds 64 bytes and the image 1000. Offset 960 leaves 1000 - 960 = 40 bytes, so the
  // read is short yet has no error, and offset 1000, exactly at the end, gives 0 bytes, also
  // without an error. Only the negative offset and the null buffer are refused.
  for (const Case& c : {Case{buffer, -1, 0, TARNWICK_ERROR_INVALID_ARGUMENT},
                        Case{nullptr, 0, 0, TARNWICK_ERROR_INVALID_ARGUMENT}, Case{buffer, 1000, 0, 0},
                        Case{buffer, 960, 40, 0}, Case{buffer, 0, 64, 0}}) {
    SCOPED_TRACE(c.offset);
    // A value no call reports is put in first, so the cases expecting 0 pass only if the read
    // itself clears the error.
    error = 12345;
    EXPECT_EQ(c.count, tarnwick_read(image, c.buffer, sizeof buffer, c.offset, &error));
    EXPECT_EQ(c.error, error);
  }
  EXPECT_EQ(0, tarnwick_close(image));

  // A failure of the system comes through as its own errno value, not as one of the library's
  // codes.
  EXPECT_EQ(nullptr, tarnwick_open(folder.path("missing.qpk").c_str(), &error));
  EXPECT_EQ(ENOENT, error);
  // A raw image needs no header, as the 1000-byte file above shows, but ten bytes are too few to
  // be taken for one.
  writeFile(folder.path("tiny.wud"), Bytes(10, 1));
  EXPECT_EQ(nullptr, tarnwick_open(folder.path("tiny.wud").c_str(), &error));
  EXPECT_EQ(TARNWICK_ERROR_NOT_AN_IMAGE, error);
  // Opening part 1 also looks for its siblings. Part 3 without part 2 is an error, not an image
  // made of part 1 alone.
  writeFile(folder.path("gap_part1.wud"), numberedBlock(1, kBlock));
  writeFile(folder.path("gap_part3.wud"), numberedBlock(3, kBlock));
  EXPECT_EQ(nullptr, tarnwick_open(folder.path("gap_part1.wud").c_str(), &error));
  EXPECT_EQ(TARNWICK_ERROR_BAD_PART_SET, error);
}

// A damaged image never has a wrong byte counted as read: the read stops before the damage
// and says so, and the bytes before it are the image's.
TEST(CInterface, AReadStopsBeforeTheDamageAndSaysSo) {
  const Bytes raw = distinctBlocks(40);
  struct Case {
    const char* name;
    std::uint32_t badEntry;    // a block whose map entry points past the file, or none
    std::int64_t cutBy;        // bytes cut off the file's end
    std::size_t firstDamaged;  // the first logical byte that cannot be had
  };
  // cutAt is given the length to keep, not the length to remove, so the undamaged file is built
  // once to measure it.
  const std::int64_t fileLength = static_cast<std::int64_t>(buildCompressedImage(craftedOf(raw)).size());
  // An entry past the end at block 5 leaves blocks 0 to 4 readable, 5 * 32768 = 163840 bytes. In
  // the other case the last logical block is also the last in the file, so 100 bytes cut from the
  // file cost the image's last 100: 1310720 - 100 = 1310620. The entry number 0xFFFFFFFF matches
  // no block, so that map stays sound.
  for (const Case& c : {Case{"entry past the end", 5, 0, 5 * kBlock}, Case{"file cut short", 0xFFFFFFFF, 100, raw.size() - 100}}) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    CraftedImage crafted = craftedOf(raw);
    crafted.sectorMap.resize(40);
    // The map is written out in both cases so that a single entry can be bent. Only 40 blocks are
    // stored, so entry 1000 points far beyond them.
    for (std::uint32_t i = 0; i < 40; ++i) crafted.sectorMap[i] = i == c.badEntry ? 1000 : i;
    if (c.cutBy > 0) crafted.cutAt = fileLength - c.cutBy;
    writeFile(folder.path("game.qpk"), buildCompressedImage(crafted));
    int error = 0;
    tarnwick_image* image = tarnwick_open(folder.path("game.qpk").c_str(), &error);
    ASSERT_NE(nullptr, image);
    Reading whole = readAt(image, static_cast<std::uint32_t>(raw.size()), 0);
    // The count must be exact. Stopping at an earlier block would hide good bytes, and going
    // further would count bytes that are not the image's.
    EXPECT_EQ(c.firstDamaged, whole.count);
    EXPECT_EQ(TARNWICK_ERROR_DAMAGED, whole.error);
    EXPECT_EQ(slice(raw, 0, whole.count), whole.bytes);
    // A read that ends before the damage is whole.
    Reading before = readAt(image, 1000, static_cast<std::int64_t>(c.firstDamaged) - 1000);
    EXPECT_EQ(1000u, before.count);
    EXPECT_EQ(0, before.error);
    EXPECT_EQ(slice(raw, c.firstDamaged - 1000, 1000), before.bytes);
    EXPECT_EQ(0, tarnwick_close(image));
  }
}

// The same 40 blocks are opened as a .qpk, as one raw file and as a set of two parts. The facts
// differ by kind while the logical size and the bytes read stay the same.
TEST(CInterface, InfoTellsWhatAnImageIs) {
  ScratchFolder folder;
  const Bytes raw = distinctBlocks(40);
  writeFile(folder.path("game.wud"), raw);
  ASSERT_EQ(0, tarnwick_compress(folder.path("game.wud").c_str(), folder.path("game.qpk").c_str(), nullptr, nullptr));
  writeFile(folder.path("set_part1.wud"), slice(raw, 0, 20 * kBlock));
  writeFile(folder.path("set_part2.wud"), slice(raw, 20 * kBlock, 20 * kBlock));
  struct Case {
    const char* name;
    tarnwick_image_info expected;
  };
  const auto size = static_cast<std::int64_t>(raw.size());
  // The values follow the record's order: kind, logical size, block size, blocks, stored blocks,
  // parts. The .qpk has 40 blocks but stores 39 because the last repeats the first. Raw images
  // have no blocks, so those three fields are 0, and the set counts its 2 files.
  for (const Case& c : {Case{"game.qpk", {TARNWICK_KIND_QPK, size, kBlock, 40, 39, 1}},
                        Case{"game.wud", {TARNWICK_KIND_RAW, size, 0, 0, 0, 1}},
                        Case{"set_part1.wud", {TARNWICK_KIND_PART_SET, size, 0, 0, 0, 2}}}) {
    SCOPED_TRACE(c.name);
    int error = 0;
    tarnwick_image* image = tarnwick_open(folder.path(c.name).c_str(), &error);
    ASSERT_NE(nullptr, image);
    tarnwick_image_info info;
    ASSERT_EQ(0, tarnwick_info(image, &info));
    EXPECT_EQ(c.expected.kind, info.kind);
    EXPECT_EQ(c.expected.logical_size, info.logical_size);
    EXPECT_EQ(c.expected.block_size, info.block_size);
    EXPECT_EQ(c.expected.blocks, info.blocks);
    EXPECT_EQ(c.expected.stored_blocks, info.stored_blocks);
    EXPECT_EQ(c.expected.parts, info.parts);
    EXPECT_EQ(raw, readAt(image, static_cast<std::uint32_t>(raw.size()), 0).bytes);
    EXPECT_EQ(0, tarnwick_close(image));
  }
}

// The program's own file layer: an in-memory file that can fail or end early on request.
struct MemoryFile {
  Bytes bytes;
  std::int64_t failAt = -1;  // a read touching this offset fails with EIO
  std::int64_t endsAt = -1;  // a read delivers nothing from here on
};

// Follows the callback contract: the return value is 0 or an errno, and the number of bytes goes
// out through delivered, which is cleared first so that every early return reports nothing read.
int readMemory(void* user, void* buffer, uint32_t length, int64_t offset, uint32_t* delivered) {
  auto* file = static_cast<MemoryFile*>(user);
  *delivered = 0;
  // The range is half open. With failAt 10, a read of 10 bytes from offset 0 passes and one of 11
  // fails. A failing read delivers nothing, not even the bytes before the bad offset.
  if (file->failAt >= 0 && offset <= file->failAt && file->failAt < offset + length) return EIO;
  std::int64_t end = file->endsAt >= 0 ? file->endsAt : static_cast<std::int64_t>(file->bytes.size());
  if (offset >= end) return 0;
  // A read that crosses the end is shortened and still returns 0: with the end at 100, asking for
  // 64 bytes at offset 90 delivers 10. The library has to notice the shortfall from the delivered
  // count.
  auto count = static_cast<uint32_t>(std::min<std::int64_t>(length, end - offset));
  std::memcpy(buffer, file->bytes.data() + offset, count);
  *delivered = count;
  return 0;
}

// The same bytes are served through readMemory, first as they are, then with a failure and with an
// early end switched on while the image stays open. This works because the image reads through the
// pointer to file, which must therefore outlive it.
TEST(CInterface, ACallbackFileReadsAsTheSameFileByPath) {
  ScratchFolder folder;
  const Bytes raw = distinctBlocks(40);
  writeFile(folder.path("game.wud"), raw);
  ASSERT_EQ(0, tarnwick_compress(folder.path("game.wud").c_str(), folder.path("game.qpk").c_str(), nullptr, nullptr));
  for (const char* name : {"game.qpk", "game.wud"}) {
    SCOPED_TRACE(name);
    MemoryFile file{readFile(folder.path(name))};
    int error = 0;
    tarnwick_image* image = tarnwick_open_callbacks(readMemory, static_cast<int64_t>(file.bytes.size()), &file, &error);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(0, error);
    EXPECT_EQ(static_cast<int64_t>(raw.size()), tarnwick_logical_size(image));
    EXPECT_EQ(std::string(name) == "game.qpk" ? 1 : 0, tarnwick_is_compressed(image));
    // The offsets are the start, seven bytes before a block boundary and five bytes into block 30.
    // From kBlock - 7, a read of 70000 bytes ends at 102761 and so touches four blocks, which
    // checks that pieces of different blocks are joined correctly.
    for (std::int64_t offset : {std::int64_t{0}, std::int64_t{kBlock - 7}, std::int64_t{30 * kBlock + 5}}) {
      Reading got = readAt(image, 70000, offset);
      std::size_t expected = std::min<std::size_t>(70000, raw.size() - offset);
      EXPECT_EQ(expected, got.count);
      EXPECT_EQ(0, got.error);
      EXPECT_EQ(slice(raw, offset, expected), got.bytes);
    }
    // The file layer's own failure is the read's error; its early end is damage.
    const std::int64_t lastBlockInFile = static_cast<std::int64_t>(file.bytes.size()) - kBlock;
    // Ten bytes into the last kBlock bytes of the file, so everything before that block can still
    // be read.
    file.failAt = lastBlockInFile + 10;
    Reading failed = readAt(image, static_cast<std::uint32_t>(raw.size()), 0);
    EXPECT_EQ(EIO, failed.error);
    // How many bytes arrive before the failure is left open. Those that are counted must be the
    // image's.
    EXPECT_EQ(slice(raw, 0, failed.count), failed.bytes);
    // The failure has to be switched off before the early end is tried, because readMemory checks
    // failAt first and would still answer EIO.
    file.failAt = -1;
    file.endsAt = lastBlockInFile;
    Reading cut = readAt(image, static_cast<std::uint32_t>(raw.size()), 0);
    EXPECT_EQ(TARNWICK_ERROR_DAMAGED, cut.error);
    EXPECT_LT(cut.count, raw.size());
    EXPECT_EQ(slice(raw, 0, cut.count), cut.bytes);
    EXPECT_EQ(0, tarnwick_close(image));
  }
  MemoryFile tiny{Bytes(20, 0)};
  int error = 0;
  EXPECT_EQ(nullptr, tarnwick_open_callbacks(readMemory, 20, &tiny, &error));
  EXPECT_EQ(TARNWICK_ERROR_NOT_AN_IMAGE, error);
}

TEST(CInterface, EveryErrorHasWordsAndTheVersionIsTheHeaders) {
  // insert reports false for a text already present, so two codes sharing the same words fail the
  // test. The number -1000 is held to this too: it may not borrow the words of a real code.
  std::set<std::string> words;
  for (int error : std::initializer_list<int>{TARNWICK_OK, TARNWICK_ERROR_DAMAGED, TARNWICK_ERROR_INVALID_ARGUMENT, TARNWICK_ERROR_NOT_AN_IMAGE,
                    TARNWICK_ERROR_BAD_PART_SET, TARNWICK_ERROR_STOPPED, TARNWICK_ERROR_IMAGES_DIFFER,
                    TARNWICK_ERROR_TOO_LARGE, TARNWICK_ERROR_HASH_LIBRARY, -1000, ENOENT, ENOSPC}) {
    ASSERT_NE(nullptr, tarnwick_strerror(error));
    EXPECT_TRUE(words.insert(tarnwick_strerror(error)).second) << error;
  }
  // The header's macros are compiled into this test while the string comes from the library, so a
  // mismatch between the two shows here.
  EXPECT_EQ(std::to_string(TARNWICK_VERSION_MAJOR) + "." + std::to_string(TARNWICK_VERSION_MINOR) + "." +
                std::to_string(TARNWICK_VERSION_PATCH),
            tarnwick_version());
}

// Shared between a test and noteProgress through the user pointer. It records what the job
// reported and decides when to ask for a stop.
struct Progress {
  int calls = 0;
  int stopAfter = -1;  // calls before asking to stop; -1 never
  std::uint64_t lastDone = 0;
  std::uint64_t total = 0;
  bool ordered = true;
};

int noteProgress(void* user, uint64_t done, uint64_t total) {
  auto* progress = static_cast<Progress*>(user);
  // The flag stays false once it has been broken. Progress may repeat a value but may not go back
  // or pass the total.
  progress->ordered = progress->ordered && done >= progress->lastDone && done <= total;
  progress->lastDone = done;
  progress->total = total;
  ++progress->calls;
  // The call has already been counted at this point, so stopAfter 0 stops at the first call and
  // stopAfter 5 at the sixth. A job that obeys at once therefore leaves calls at stopAfter + 1,
  // which the stop tests check.
  return progress->stopAfter >= 0 && progress->calls > progress->stopAfter ? 1 : 0;
}

// Round trips through every conversion call, silent, with progress up to the whole image.
TEST(CInterface, ConversionsRoundTripSilentlyAndReportProgress) {
  ScratchFolder folder;
  // The odd 123 bytes leave a partial last block after 96 full ones, so each conversion also has
  // to get an incomplete block right.
  const ImageLayout layout = discLikeLayout(3 * 1024 * 1024 + 123, 11);
  ASSERT_TRUE(writeImageFile(folder.path("game.wud"), layout, true));
  const std::string wud = folder.path("game.wud");
  const std::string qpk = folder.path("game.qpk");
  const std::string back = folder.path("back.wud");
  const std::string part1 = folder.path("back_part1.wud");
  Progress compressing;
  Progress expanding;
  tarnwick_hashes ofRaw{};
  tarnwick_hashes ofQpk{};
  int results[6] = {};
  // Results are only collected inside the capture and checked after it, so that a message from a
  // failed check does not end up in the text that must be empty.
  std::string printed = captureOutput([&] {
    results[0] = tarnwick_compress(wud.c_str(), qpk.c_str(), noteProgress, &compressing);
    results[1] = tarnwick_expand(qpk.c_str(), back.c_str(), noteProgress, &expanding);
    results[2] = tarnwick_expand_to_parts(qpk.c_str(), part1.c_str(), nullptr, nullptr);
    results[3] = tarnwick_verify(wud.c_str(), qpk.c_str(), nullptr, nullptr);
    results[4] = tarnwick_hash(wud.c_str(), &ofRaw, nullptr, nullptr);
    results[5] = tarnwick_hash(qpk.c_str(), &ofQpk, nullptr, nullptr);
  });
  EXPECT_EQ("", printed);
  for (int result : results) EXPECT_EQ(0, result) << tarnwick_strerror(result);
  EXPECT_EQ(readFile(wud), readFile(back));
  // An image this small fits in one part, so part 1 alone equals the whole dump and no second part
  // may appear.
  EXPECT_EQ(readFile(wud), readFile(part1));
  EXPECT_FALSE(fileExists(folder.path("back_part2.wud")));
  // Hashes are taken over the logical image, so the raw file and its .qpk give the same record
  // although their file bytes differ.
  EXPECT_EQ(0, std::memcmp(&ofRaw, &ofQpk, sizeof ofRaw));
  for (const Progress* progress : {&compressing, &expanding}) {
    EXPECT_GT(progress->calls, 10);
    EXPECT_LE(progress->calls, 1001);
    EXPECT_TRUE(progress->ordered);
    // The total is the logical size for both directions. An expansion does not count the bytes of
    // the .qpk it reads, and the last call of each job reports the full total.
    EXPECT_EQ(static_cast<std::uint64_t>(layoutSize(layout)), progress->total);
    EXPECT_EQ(progress->total, progress->lastDone);
  }

  // One changed byte, and the images differ.
  Bytes changed = readFile(back);
  // Flipping a bit keeps the size equal, so only a comparison of contents can find the difference.
  // The offset is 64 * 32768, the first byte of block 64.
  changed[2 * 1024 * 1024] ^= 1;
  writeFile(folder.path("changed.wud"), changed);
  EXPECT_EQ(TARNWICK_ERROR_IMAGES_DIFFER, tarnwick_verify(folder.path("changed.wud").c_str(), qpk.c_str(), nullptr, nullptr));
}

// A file already under the output's name is left alone, and a stopped job leaves neither the
// finished name nor a partly written file in the folder.
TEST(CInterface, AConversionNeverReplacesAFileAndLeavesNothingWhenStopped) {
  ScratchFolder folder;
  ASSERT_TRUE(writeImageFile(folder.path("game.wud"), discLikeLayout(2 * 1024 * 1024, 5), true));
  const std::string wud = folder.path("game.wud");
  writeFile(folder.path("taken.qpk"), Bytes{1, 2, 3});
  EXPECT_EQ(EEXIST, tarnwick_compress(wud.c_str(), folder.path("taken.qpk").c_str(), nullptr, nullptr));
  // The extra parentheses keep the macro from taking the commas inside the braces as separators
  // between its arguments.
  EXPECT_EQ((Bytes{1, 2, 3}), readFile(folder.path("taken.qpk")));

  for (int stopAfter : {0, 5}) {
    SCOPED_TRACE(stopAfter);
    Progress progress;
    progress.stopAfter = stopAfter;
    EXPECT_EQ(TARNWICK_ERROR_STOPPED, tarnwick_compress(wud.c_str(), folder.path("game.qpk").c_str(), noteProgress, &progress));
    EXPECT_EQ(stopAfter + 1, progress.calls);
    EXPECT_FALSE(fileExists(folder.path("game.qpk")));
    EXPECT_TRUE(unfinishedOutputsIn(folder.root).empty());
  }
  EXPECT_EQ(TARNWICK_ERROR_NOT_AN_IMAGE, tarnwick_expand(folder.path("taken.qpk").c_str(), folder.path("x.wud").c_str(), nullptr, nullptr));
  EXPECT_FALSE(fileExists(folder.path("x.wud")));
}

// A host's file layer, as the obvious one serves an archive member: from a buffer of exactly
// the size it declared. Every request is recorded and must lie inside [0, size).
struct HostileFile {
  Bytes bytes;            // what the host holds (may be more or less than it declares)
  std::int64_t size = 0;  // what it declares
  int answer = 0;         // returned for every read when not 0
  bool overDeliver = false;  // claims more than was asked
  int requests = 0;
  int outside = 0;  // requests that cross [0, size)
};

int readHostile(void* user, void* buffer, uint32_t length, int64_t offset, uint32_t* delivered) {
  auto* file = static_cast<HostileFile*>(user);
  ++file->requests;
  *delivered = 0;
  // The end is tested as size - length and not as offset + length, which could overflow for a huge
  // offset. With size 100 and length 40, offset 60 is the last that passes.
  if (offset < 0 || length > file->size || offset > file->size - length) {
    ++file->outside;
    return EFAULT;
  }
  if (file->answer != 0) return file->answer;
  std::int64_t held = static_cast<std::int64_t>(file->bytes.size());
  // The host may hold less than it declared, which makes held - offset negative: with 100 bytes
  // held and offset 120 it is -20, raised to 0 here. Such a read succeeds with nothing delivered.
  auto count = static_cast<uint32_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(length, held - offset)));
  if (count > 0) std::memcpy(buffer, file->bytes.data() + offset, count);
  *delivered = file->overDeliver ? length + 1000 : count;
  return 0;
}

TEST(CInterface, AHostsFileLayerIsNeverAskedOutsideWhatItGave) {
  const Bytes raw = distinctBlocks(40);
  CraftedImage crafted = craftedOf(raw);
  // Built before the map is altered, so this copy is sound, and pastTheEnd below differs from it
  // only in where block 5 is looked for.
  const Bytes qpk = buildCompressedImage(crafted);
  crafted.sectorMap.resize(40);
  for (std::uint32_t i = 0; i < 40; ++i) crafted.sectorMap[i] = i;
  crafted.sectorMap[5] = 1000;  // far beyond the file
  const Bytes pastTheEnd = buildCompressedImage(crafted);
  const auto whole = static_cast<std::int64_t>(qpk.size());
  struct Case {
    const char* name;
    Bytes bytes;
    std::int64_t size;
    int answer;
    bool overDeliver;
    int openError;           // what the open says; 0 when it opens
    std::uint32_t readable;  // bytes a whole read delivers
    int readError;
  };
  // A wrong declared size still opens as long as the header can be read, and shows only when data
  // is missing. Negative answers from the callback become EIO, even one equal to a library code,
  // so a host's failure cannot pass for a stop. A claim of more bytes than asked counts as a full
  // read.
  for (const Case& c : std::initializer_list<Case>{
           {"a map entry past the end", pastTheEnd, static_cast<std::int64_t>(pastTheEnd.size()), 0, false, 0,
            5 * kBlock, TARNWICK_ERROR_DAMAGED},
           {"declared smaller than the data", qpk, whole / 2, 0, false, 0, 0, TARNWICK_ERROR_DAMAGED},
           {"declared larger than the data", qpk, whole + 12345, 0, false, 0, static_cast<std::uint32_t>(raw.size()), 0},
           {"declared size 0", qpk, 0, 0, false, TARNWICK_ERROR_NOT_AN_IMAGE, 0, 0},
           {"declared size 10", qpk, 10, 0, false, TARNWICK_ERROR_NOT_AN_IMAGE, 0, 0},
           {"declared size 31", qpk, 31, 0, false, TARNWICK_ERROR_NOT_AN_IMAGE, 0, 0},
           {"a negative answer", qpk, whole, -1, false, EIO, 0, 0},
           {"a negative answer that spells a code", qpk, whole, TARNWICK_ERROR_STOPPED, false, EIO, 0, 0},
           {"more delivered than asked", qpk, whole, 0, true, 0, static_cast<std::uint32_t>(raw.size()), 0},
       }) {
    SCOPED_TRACE(c.name);
    HostileFile file{c.bytes, c.size, c.answer, c.overDeliver};
    int error = 12345;
    tarnwick_image* image = tarnwick_open_callbacks(readHostile, c.size, &file, &error);
    EXPECT_EQ(c.openError, error) << tarnwick_strerror(error);
    // Fewer than 32 bytes are turned down on the declared size alone, before the callback is asked
    // for anything.
    if (c.size < 32) {
      EXPECT_EQ(0, file.requests);
    }
    if (image != nullptr) {
      Reading got = readAt(image, static_cast<std::uint32_t>(raw.size()), 0);
      if (c.readable != 0 || c.readError != 0) {
        // Damage shows where the image stops being the image's: a count short of the whole.
        if (c.readError == TARNWICK_ERROR_DAMAGED) {
          EXPECT_LT(got.count, raw.size());
        }
        // A readable count of 0 beside an error means the exact number is left open. That is the
        // case for the file declared at half its size, where the read must merely end short.
        if (c.readable != 0) {
          EXPECT_EQ(c.readable, got.count);
        }
        EXPECT_EQ(c.readError, got.error) << tarnwick_strerror(got.error);
        EXPECT_EQ(slice(raw, 0, got.count), got.bytes);
      }
      EXPECT_EQ(0, tarnwick_close(image));
    } else {
      // A null image must come with an error. Together with the check of error above, this catches
      // an open that fails while reporting 0.
      EXPECT_NE(0, c.openError);
    }
    // Checked after the close, so requests made by the open, the read and the close are all
    // covered.
    EXPECT_EQ(0, file.outside) << "requests outside [0, size)";
  }
}

// A stop asked at the first, a middle or the last progress call stops every job: the job says
// so, and no output is left under any name.
TEST(CInterface, AStopAskedAtAnyProgressCallStopsTheJob) {
  ScratchFolder folder;
  ASSERT_TRUE(writeImageFile(folder.path("game.wud"), discLikeLayout(2 * 1024 * 1024 + 77, 5), true));
  const std::string wud = folder.path("game.wud");
  const std::string qpk = folder.path("game.qpk");
  ASSERT_EQ(0, tarnwick_compress(wud.c_str(), qpk.c_str(), nullptr, nullptr));
  using Job = std::function<int(Progress*)>;
  const std::string out = folder.path("out.bin");
  const std::string part = folder.path("out_part1.wud");
  tarnwick_hashes hashes{};
  const std::vector<std::pair<const char*, Job>> jobs = {
      {"compress", [&](Progress* p) { return tarnwick_compress(wud.c_str(), out.c_str(), noteProgress, p); }},
      {"expand", [&](Progress* p) { return tarnwick_expand(qpk.c_str(), out.c_str(), noteProgress, p); }},
      {"expand to parts", [&](Progress* p) { return tarnwick_expand_to_parts(qpk.c_str(), part.c_str(), noteProgress, p); }},
      {"verify", [&](Progress* p) { return tarnwick_verify(wud.c_str(), qpk.c_str(), noteProgress, p); }},
      {"hash", [&](Progress* p) { return tarnwick_hash(qpk.c_str(), &hashes, noteProgress, p); }},
  };
  for (const auto& [name, job] : jobs) {
    SCOPED_TRACE(name);
    Progress counted;
    // A full run counts the progress calls first, and the stop points are taken from that number.
    // This relies on the same job making the same calls each time.
    ASSERT_EQ(0, job(&counted));
    // Outputs are never replaced, so what the full run left has to go before the same names are
    // used again. Verify and hash write no file, which is why the result of the removal is not
    // checked.
    removePath(out);
    removePath(part);
    ASSERT_GT(counted.calls, 2);
    // With 20 calls the stops fall on calls 1, 11 and 20. More than two calls are required above
    // so that the three points differ: 3 calls give 0, 1 and 2. A stop at the last call still
    // wins, although the whole image has been handled by then.
    for (int stopAfter : {0, counted.calls / 2, counted.calls - 1}) {
      SCOPED_TRACE(stopAfter);
      Progress progress;
      progress.stopAfter = stopAfter;
      EXPECT_EQ(TARNWICK_ERROR_STOPPED, job(&progress));
      EXPECT_EQ(stopAfter + 1, progress.calls);
      EXPECT_FALSE(fileExists(out));
      EXPECT_FALSE(fileExists(part));
      EXPECT_TRUE(unfinishedOutputsIn(folder.root).empty());
    }
  }
}

// Words for every value outlive the calls after them, from any thread.
TEST(CInterface, ErrorWordsLastAsLongAsTheProgram) {
  const char* unknown = tarnwick_strerror(4000);
  // A copy of the words is kept beside the pointer, so that the text behind the pointer can be
  // compared later with what it said at first.
  const std::string first = unknown;
  const char* another = tarnwick_strerror(4001);
  const std::string second = another;
  // The thread is joined before anything is checked, so its calls are finished and its
  // thread-local storage is gone.
  std::thread([] {
    for (int error = 3000; error < 3100; ++error) tarnwick_strerror(error);
  }).join();
  EXPECT_EQ(first, unknown);
  EXPECT_EQ(second, another);
  // This compares pointers, not text: asking for the same number again returns the very same
  // string.
  EXPECT_EQ(unknown, tarnwick_strerror(4000));
  // However many other numbers were asked first, a real one still gets its own words.
  for (int error = 4096; error < 4096 + 10000; ++error) tarnwick_strerror(error);
  EXPECT_STREQ(std::strerror(EMLINK), tarnwick_strerror(EMLINK));
  // After the flood of other numbers an unknown one falls back to a general text, while the real
  // code just above keeps its own.
  EXPECT_STREQ("unknown error", tarnwick_strerror(1 << 20));
}

// The jobs on images the program opened itself, here through its own file layer: the same
// output, verdict and hashes as by path, and the same stop and never-replace rules.
TEST(CInterface, JobsRunOnImagesTheProgramOpened) {
  ScratchFolder folder;
  ASSERT_TRUE(writeImageFile(folder.path("game.wud"), discLikeLayout(2 * 1024 * 1024 + 5, 9), true));
  const std::string wud = folder.path("game.wud");
  ASSERT_EQ(0, tarnwick_compress(wud.c_str(), folder.path("by-path.qpk").c_str(), nullptr, nullptr));
  // This buffer backs the opened image through the callback, so it has to stay in place until the
  // image is closed at the end.
  MemoryFile raw{readFile(wud)};
  int error = 0;
  tarnwick_image* input = tarnwick_open_callbacks(readMemory, static_cast<int64_t>(raw.bytes.size()), &raw, &error);
  ASSERT_NE(nullptr, input) << tarnwick_strerror(error);
  const std::string out = folder.path("opened.qpk");
  EXPECT_EQ(0, tarnwick_compress_image(input, out.c_str(), nullptr, nullptr));
  // The file must match byte for byte, so how the input was opened leaves no trace in the output.
  EXPECT_EQ(readFile(folder.path("by-path.qpk")), readFile(out));
  EXPECT_EQ(EEXIST, tarnwick_compress_image(input, out.c_str(), nullptr, nullptr));

  tarnwick_image* compressed = tarnwick_open(out.c_str(), &error);
  ASSERT_NE(nullptr, compressed);
  EXPECT_EQ(0, tarnwick_verify_images(input, compressed, nullptr, nullptr));
  tarnwick_hashes byPath{};
  tarnwick_hashes opened{};
  ASSERT_EQ(0, tarnwick_hash(wud.c_str(), &byPath, nullptr, nullptr));
  ASSERT_EQ(0, tarnwick_hash_image(compressed, &opened, nullptr, nullptr));
  EXPECT_EQ(0, std::memcmp(&byPath, &opened, sizeof byPath));

  Progress progress;
  // The stop comes at the fourth call. The same input is used again below, so a stopped job must
  // leave an opened image usable.
  progress.stopAfter = 3;
  EXPECT_EQ(TARNWICK_ERROR_STOPPED,
            tarnwick_compress_image(input, folder.path("stopped.qpk").c_str(), noteProgress, &progress));
  EXPECT_FALSE(fileExists(folder.path("stopped.qpk")));
  EXPECT_TRUE(unfinishedOutputsIn(folder.root).empty());

  // One changed byte in the program's own copy, and the images differ.
  raw.bytes[1234567] ^= 1;
  // The bytes were changed after the open and after a comparison that found no difference, so the
  // second comparison has to read through the callback again.
  EXPECT_EQ(TARNWICK_ERROR_IMAGES_DIFFER, tarnwick_verify_images(input, compressed, nullptr, nullptr));
  EXPECT_EQ(TARNWICK_ERROR_INVALID_ARGUMENT, tarnwick_verify_images(input, nullptr, nullptr, nullptr));
  EXPECT_EQ(TARNWICK_ERROR_INVALID_ARGUMENT, tarnwick_hash_image(nullptr, &opened, nullptr, nullptr));
  EXPECT_EQ(TARNWICK_ERROR_INVALID_ARGUMENT, tarnwick_compress_image(input, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, tarnwick_close(compressed));
  EXPECT_EQ(0, tarnwick_close(input));
}

// Facts are never made up from a read that failed: a file layer that fails while the facts are
// gathered gives its error, one that stops delivering inside the size it declared is damage.
TEST(CInterface, FactsOfAnImageThatCannotBeReadAreNoFacts) {
  // One block of zeros among seven others, each stored once: finding it reads block 2.
  Bytes raw = distinctBlocks(8);
  std::fill(raw.begin() + 2 * kBlock, raw.begin() + 3 * kBlock, 0);
  const Bytes compressed = buildCompressedImage(craftedOf(raw));
  // The file ends with its 8 stored blocks, so block 2 starts 6 blocks before the end. Ten bytes
  // further lies inside it, where both faults are placed.
  const std::int64_t zerosAt = static_cast<std::int64_t>(compressed.size()) - 6 * kBlock + 10;
  struct Case {
    const char* name;
    std::int64_t failAt;
    std::int64_t endsAt;
    int expected;
  };
  for (const Case& c : {Case{"whole", -1, -1, 0}, Case{"a read fails", zerosAt, -1, EIO},
                        Case{"the file layer stops delivering", -1, zerosAt, TARNWICK_ERROR_DAMAGED}}) {
    SCOPED_TRACE(c.name);
    MemoryFile file{compressed};
    int error = 0;
    tarnwick_image* image = tarnwick_open_callbacks(readMemory, static_cast<int64_t>(compressed.size()), &file, &error);
    ASSERT_NE(nullptr, image) << tarnwick_strerror(error);
    // The faults are set only after the open has succeeded, so they strike while the facts are
    // gathered.
    file.failAt = c.failAt;
    file.endsAt = c.endsAt;
    tarnwick_facts facts{};
    // The caller states the size of its record before the call, as with the digests record below.
    facts.size = sizeof facts;
    EXPECT_EQ(c.expected, tarnwick_get_facts(image, &facts));
    if (c.expected == 0) {
      EXPECT_EQ(1u, facts.zero_blocks);
    }
    if (c.expected == TARNWICK_ERROR_DAMAGED) {
      EXPECT_EQ(1, facts.damaged);
    }
    tarnwick_image_info info{};
    // The two calls treat damage differently: the facts call returns it as an error and sets
    // damaged, while this one still succeeds. A failure of the file layer itself comes back from
    // both.
    EXPECT_EQ(c.expected == EIO ? EIO : 0, tarnwick_info(image, &info));
    EXPECT_EQ(0, tarnwick_close(image));
  }
}

// The growing record of 2.2 holds the hashes of 2.0's fixed one, each most significant byte
// first, and the library writes no further than the size the program gave.
TEST(CInterface, TheDigestsRecordHoldsTheHashesAndKeepsToItsSize) {
  ScratchFolder folder;
  const std::string wud = folder.path("game.wud");
  ASSERT_TRUE(writeImageFile(wud, discLikeLayout(1024 * 1024 + 7, 4), true));
  int error = 0;
  tarnwick_image* image = tarnwick_open(wud.c_str(), &error);
  ASSERT_NE(nullptr, image) << tarnwick_strerror(error);
  tarnwick_hashes fixed{};
  ASSERT_EQ(0, tarnwick_hash_image(image, &fixed, nullptr, nullptr));

  tarnwick_digests whole;
  // The pattern shows which bytes the library left alone. size is set afterwards because the fill
  // overwrites it too.
  std::memset(&whole, 0xAA, sizeof whole);
  whole.size = sizeof whole;
  ASSERT_EQ(0, tarnwick_hash_digests(image, &whole, nullptr, nullptr));
  EXPECT_EQ(sizeof whole, whole.size);
  // The fixed record holds the CRC as a number and the digests as bytes, so it is spelled out
  // here: 0x12345678 would become 12 34 56 78 whatever the machine's byte order.
  const unsigned char crc32[4] = {static_cast<unsigned char>(fixed.crc32 >> 24),
                                  static_cast<unsigned char>(fixed.crc32 >> 16),
                                  static_cast<unsigned char>(fixed.crc32 >> 8), static_cast<unsigned char>(fixed.crc32)};
  EXPECT_EQ(0, std::memcmp(crc32, whole.crc32, 4));
  EXPECT_EQ(0, std::memcmp(fixed.md5, whole.md5, sizeof whole.md5));
  EXPECT_EQ(0, std::memcmp(fixed.sha1, whole.sha1, sizeof whole.sha1));

  // A program built when the record ended before sha1.
  tarnwick_digests older;
  std::memset(&older, 0xAA, sizeof older);
  // The stated size ends exactly where sha1 begins, so the fields before it are filled in and the
  // 20 bytes of sha1 must keep the pattern although the memory is really there.
  older.size = offsetof(tarnwick_digests, sha1);
  ASSERT_EQ(0, tarnwick_hash_digests(image, &older, nullptr, nullptr));
  EXPECT_EQ(0, std::memcmp(whole.md5, older.md5, sizeof older.md5));
  EXPECT_EQ(std::vector<unsigned char>(sizeof older.sha1, 0xAA), std::vector<unsigned char>(older.sha1, older.sha1 + 20));

  tarnwick_digests untouched;
  std::memset(&untouched, 0xAA, sizeof untouched);
  // One byte short of the start of md5 is too small for the record to be accepted at all.
  untouched.size = offsetof(tarnwick_digests, md5) - 1;
  EXPECT_EQ(TARNWICK_ERROR_INVALID_ARGUMENT, tarnwick_hash_digests(image, &untouched, nullptr, nullptr));
  // The full size is put back so that the next call gets past the size check and reaches its first
  // progress call, where it is stopped. The check of crc32 afterwards covers both calls: neither
  // the refused nor the stopped one may write a hash.
  untouched.size = sizeof untouched;
  Progress progress;
  progress.stopAfter = 0;
  EXPECT_EQ(TARNWICK_ERROR_STOPPED, tarnwick_hash_digests(image, &untouched, noteProgress, &progress));
  EXPECT_EQ(std::vector<unsigned char>(sizeof untouched.crc32, 0xAA),
            std::vector<unsigned char>(untouched.crc32, untouched.crc32 + 4));
  EXPECT_EQ(TARNWICK_ERROR_INVALID_ARGUMENT, tarnwick_hash_digests(nullptr, &whole, nullptr, nullptr));
  EXPECT_EQ(TARNWICK_ERROR_INVALID_ARGUMENT, tarnwick_hash_digests(image, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, tarnwick_close(image));
}

}  // namespace
}  // namespace tarnwick::testing
