// Verification: which message wins, what is printed, and that differences anywhere are found.
#include "verify/image_comparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "app/job_messages.h"
#include "convert/decompressor.h"
#include "image/compressed_format.h"
#include "image/read_ahead.h"
#include "platform/file_faults.h"

#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {
namespace {

struct Verification {
  bool same = false;
  ComparisonOutcome outcome = ComparisonOutcome::different;
  std::string printed;
};

Verification verify(const std::string& first, const std::string& second) {
  Verification result;
  result.printed = captureOutput([&] { result.outcome = compareWithMessages({first}, {second}); });
  result.same = result.outcome == ComparisonOutcome::identical;
  return result;
}

TEST(ImageComparison, EmptyCompressedImagesAreEqual) {
  ScratchFolder folder;
  CraftedImage empty;
  writeFile(folder.path("a.qpk"), buildCompressedImage(empty));
  writeFile(folder.path("b.qpk"), buildCompressedImage(empty));
  Verification result = verify(folder.path("a.qpk"), folder.path("b.qpk"));
  EXPECT_TRUE(result.same);
  EXPECT_EQ("Checking for errors...\n0%\r\n", result.printed);
}

// A raw image against a hand-made compressed form of it: sizes 3 blocks (one chunk) and a
// size whose last chunk is short; the chunk boundaries cut through blocks.
TEST(ImageComparison, RawAndCompressedFormsCompareEqual) {
  ScratchFolder folder;
  const std::uint32_t block = 32768;
  std::vector<std::uint32_t> blocks = {0, 1, 0};
  for (int i = 0; i < 60; ++i) blocks.push_back(static_cast<std::uint32_t>(i % 5));
  CraftedImage crafted;
  crafted.uncompressedSize = std::int64_t{block} * static_cast<std::int64_t>(blocks.size()) - 100;
  crafted.sectorMap = blocks;
  for (std::uint32_t k = 0; k < 5; ++k) crafted.storedBlocks.push_back(numberedBlock(k, block));
  Bytes raw;
  for (std::uint32_t k : blocks) raw.insert(raw.end(), crafted.storedBlocks[k].begin(), crafted.storedBlocks[k].end());
  raw.resize(static_cast<std::size_t>(crafted.uncompressedSize));
  writeFile(folder.path("game.wud"), raw);
  writeFile(folder.path("game.qpk"), buildCompressedImage(crafted));
  Verification result = verify(folder.path("game.wud"), folder.path("game.qpk"));
  EXPECT_TRUE(result.same);
  EXPECT_EQ("Checking for errors...\n0%\r50.7%   \r100.0%   \r\n", result.printed);

  // The very last byte differs: found although the last chunk is short.
  raw.back() ^= 1;
  writeFile(folder.path("other.wud"), raw);
  result = verify(folder.path("game.qpk"), folder.path("other.wud"));
  EXPECT_FALSE(result.same);
  EXPECT_EQ("Checking for errors...\n0%\r50.7%   \rData mismatch\n\n", result.printed);
}

TEST(ImageComparison, ThreeBlockImageShowsOneProgressLine) {
  ScratchFolder folder;
  Bytes raw = renderImage({{RegionKind::random, 3 * 32768, 4, 0}});
  writeFile(folder.path("a.wud"), raw);
  writeFile(folder.path("b.wud"), raw);
  EXPECT_EQ("Checking for errors...\n0%\r100.0%   \r\n", verify(folder.path("a.wud"), folder.path("b.wud")).printed);
}

TEST(ImageComparison, FailuresBeforeComparing) {
  ScratchFolder folder;
  writeFile(folder.path("small.wud"), Bytes(100, 1));
  writeFile(folder.path("large.wud"), Bytes(101, 1));
  writeFile(folder.path("tiny.wud"), Bytes(31, 1));
  CraftedImage truncated;  // promises one block the file does not hold
  truncated.uncompressedSize = 100;
  writeFile(folder.path("truncated.qpk"), buildCompressedImage(truncated));
  const auto different = ComparisonOutcome::different;
  const auto couldNotRun = ComparisonOutcome::couldNotRun;
  struct Case {
    std::string first, second;
    ComparisonOutcome outcome;
    std::string printed;
  };
  const Case cases[] = {
      {"small.wud", "large.wud", different, "Checking for errors...\nWUD data size mismatch\n"},
      // A file that is no image is a corrupted one; a file the system cannot open is unchecked.
      {"tiny.wud", "small.wud", different, "Checking for errors...\nFailed to open \"" + folder.path("tiny.wud") + "\"\n"},
      {"small.wud", "tiny.wud", different, "Checking for errors...\nFailed to open \"" + folder.path("tiny.wud") + "\"\n"},
      {"missing1", "missing2", couldNotRun,
       "Checking for errors...\nUnable to verify: cannot open \"" + folder.path("missing1") +
           "\": No such file or directory\n"},
      {"small.wud", "missing2", couldNotRun,
       "Checking for errors...\nUnable to verify: cannot open \"" + folder.path("missing2") +
           "\": No such file or directory\n"},
      {"small.wud", "truncated.qpk", different, "Checking for errors...\n0%\rData read size mismatch\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " " + c.second);
    Verification result = verify(folder.path(c.first), folder.path(c.second));
    EXPECT_EQ(c.outcome, result.outcome);
    EXPECT_EQ(c.printed, result.printed);
    EXPECT_EQ(c.outcome, compareImageFiles(folder.path(c.first).c_str(), folder.path(c.second).c_str()).outcome);
  }
}

// The system failing the comparison: each of its calls in turn.
// The chunks are compared on several threads at once; what is found and printed must be what
// comparing them one after another finds: the first difference in order, wherever the
// workers are, and the progress up to it.
TEST(ImageComparison, ThreadsFindTheFirstDifferenceInOrder) {
  ScratchFolder folder;
  const std::size_t chunk = 0x100013;  // the comparison's chunk
  Bytes raw = renderImage({{RegionKind::random, static_cast<std::int64_t>(9 * chunk + 4321), 8, 0}});
  writeFile(folder.path("a.wud"), raw);
  // A compressed image of numbered blocks whose block 200 (in the sixth chunk) points past
  // the file, so that its chunk reads short, and its raw form with one byte changed after it.
  const std::uint32_t block = 32768;
  CraftedImage damaged;
  damaged.uncompressedSize = 288 * std::int64_t{block};
  for (std::uint32_t k = 0; k < 288; ++k) damaged.sectorMap.push_back(k == 200 ? 9 : k % 4);
  for (std::uint32_t k = 0; k < 4; ++k) damaged.storedBlocks.push_back(numberedBlock(k, block));
  writeFile(folder.path("damaged.qpk"), buildCompressedImage(damaged));
  Bytes numbered;
  for (std::uint32_t k : damaged.sectorMap) {
    const Bytes& bytes = damaged.storedBlocks[k % 4];
    numbered.insert(numbered.end(), bytes.begin(), bytes.end());
  }
  numbered[250 * block] ^= 1;
  writeFile(folder.path("numbered.wud"), numbered);
  struct Case {
    std::string first;
    std::vector<std::size_t> changed;  // bytes flipped in a copy of it, the second image
    std::string second;
  };
  const Case cases[] = {
      {"a.wud", {}, "b.wud"},
      {"a.wud", {5}, "b.wud"},
      {"a.wud", {6 * chunk + 7, 2 * chunk + 1}, "b.wud"},  // the earlier one is reported
      {"a.wud", {raw.size() - 1}, "b.wud"},
      {"numbered.wud", {}, "damaged.qpk"},  // the short read comes before the difference
  };
  for (const Case& c : cases) {
    Bytes other = raw;
    for (std::size_t at : c.changed) other[at] ^= 0x40;
    writeFile(folder.path("b.wud"), other);
    std::string printed[2];
    ComparisonOutcome outcomes[2];
    for (bool threads : {true, false}) {
      allowReadAheadThreadsForTesting(threads);
      Verification result = verify(folder.path(c.first), folder.path(c.second));
      allowReadAheadThreadsForTesting(true);
      printed[threads] = result.printed;
      outcomes[threads] = result.outcome;
    }
    SCOPED_TRACE(printed[1]);
    EXPECT_EQ(printed[0], printed[1]);
    EXPECT_EQ(outcomes[0], outcomes[1]);
    const bool same = c.changed.empty() && c.second == "b.wud";
    EXPECT_EQ(same ? ComparisonOutcome::identical : ComparisonOutcome::different, outcomes[1]);
    const char* says = same ? "100.0%   \r\n" : c.second == "b.wud" ? "\rData mismatch\n\n" : "\rData read size mismatch\n\n";
    EXPECT_TRUE(printed[1].ends_with(says));
  }
}

// A compressed image read back while its compression writes it: the bytes are compared as the
// gate lets them, through the map the compression fills, and the file's own map and header
// must then say the same. Anything else is a corrupted output; a failed conversion ends the
// comparison unheard of, with nothing decided.
TEST(ImageComparison, AGrowingImageIsComparedAsItIsWritten) {
  ScratchFolder folder;
  const std::uint32_t block = 32768;
  CraftedImage crafted;
  crafted.uncompressedSize = 70 * std::int64_t{block} - 9;
  for (std::uint32_t k = 0; k < 70; ++k) crafted.sectorMap.push_back(k % 7 == 3 ? 1 : k % 5);
  for (std::uint32_t k = 0; k < 5; ++k) crafted.storedBlocks.push_back(numberedBlock(k, block));
  crafted.storedBlocks[4] = crafted.storedBlocks[0];  // the same bytes stored twice
  Bytes raw;
  for (std::uint32_t k : crafted.sectorMap) {
    raw.insert(raw.end(), crafted.storedBlocks[k].begin(), crafted.storedBlocks[k].end());
  }
  raw.resize(static_cast<std::size_t>(crafted.uncompressedSize));
  writeFile(folder.path("game.wud"), raw);
  const Bytes file = buildCompressedImage(crafted);
  writeFile(folder.path("plain.qpk"), file);
  const Verification plain = verify(folder.path("game.wud"), folder.path("plain.qpk"));
  ASSERT_TRUE(plain.same);

  struct Case {
    const char* what;
    std::uint32_t mapEntry;  // what the compression's map says of block 0
    std::size_t flippedByte;  // of the file, or 0
    bool conversionFails;
  };
  const Case cases[] = {
      {"as written", 0, 0, false},
      {"map differs from the file's, bytes alike", 4, 0, false},
      {"header differs", 0, 5, false},
      {"conversion fails", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = file;
    if (c.flippedByte != 0) bytes[c.flippedByte] ^= 1;
    writeFile(folder.path("game.qpk"), bytes);
    int error = 0;
    OwnedDiscImage growing(prepareGrowingCompressedImage(crafted.uncompressedSize, &error));
    ASSERT_TRUE(growing);
    ConversionGate gate;
    ComparisonHooks hooks;
    hooks.growingSecond = growing.get();
    hooks.gate = &gate;
    ComparisonOutcome outcome = ComparisonOutcome::identical;
    std::string printed;
    std::thread comparison([&] {
      printed = captureOutput([&] { outcome = compareWithMessages({folder.path("game.wud")}, {folder.path("game.qpk")}, hooks); });
    });
    // The map fills as the gate moves on, a few blocks at a time.
    for (std::uint32_t k = 0; k < 70; ++k) {
      growing->sectorMap[k] = k == 0 ? c.mapEntry : crafted.sectorMap[k];
      if (k % 9 == 8) advanceGate(&gate, std::int64_t{k + 1} * block);
      if (c.conversionFails && k == 40) break;
    }
    if (c.conversionFails) {
      failGate(&gate);
    } else {
      advanceGate(&gate, crafted.uncompressedSize);
      finishGate(&gate);
    }
    comparison.join();
    if (c.conversionFails) {
      EXPECT_EQ(ComparisonOutcome::couldNotRun, outcome);
    } else if (c.mapEntry == 0 && c.flippedByte == 0) {
      EXPECT_EQ(ComparisonOutcome::identical, outcome);
      EXPECT_EQ(plain.printed, printed);
    } else {
      EXPECT_EQ(ComparisonOutcome::different, outcome);
      EXPECT_TRUE(printed.ends_with("Data mismatch\n\n") || printed.ends_with("Data mismatch\n")) << printed;
    }
    EXPECT_EQ(-1, growing->fileStream.handle);  // the comparison closed the file it opened
  }
}

// What a test sees of an expansion behind its gate: every byte the gate lets through reads
// back as it will stay, even where a part ends in a hole its writer has not given its
// length yet.
struct GateWatch {
  ConversionGate* gate = nullptr;
  const DiscImage* output = nullptr;
  const Bytes* expected = nullptr;
  std::int64_t checkedEnd = 0;
  bool allAsTheyStay = true;
};

bool checkBehindGate(void* context, const ProgressReport&) {
  auto* watch = static_cast<GateWatch*>(context);
  std::int64_t end = 0;
  {
    std::lock_guard lock(watch->gate->mutex);
    end = watch->gate->written;
  }
  if (end <= watch->checkedEnd) return true;
  auto length = static_cast<std::uint32_t>(end - watch->checkedEnd);
  Bytes bytes(length);
  ImageRead got = readDiscImageChecked(watch->output, bytes.data(), length, watch->checkedEnd);
  if (got.count != length ||
      !std::equal(bytes.begin(), bytes.end(), watch->expected->begin() + watch->checkedEnd)) {
    watch->allAsTheyStay = false;
  }
  watch->checkedEnd = end;
  return true;
}

// An expansion into parts read back while it writes, parts ending in holes and the image
// too: the bytes behind the gate read as they will stay, and a comparison running beside it
// finds the output whole, printing what it prints once the output is written. A part that
// ends up longer than its share is a corrupted output. The same in memory, where the pages of
// each part are taken ahead of the writer, and its holes stay holes.
TEST(ImageComparison, AnExpansionIsComparedAsItIsWritten) {
  ScratchFolder folder;
  std::vector<std::string> places = {folder.root};
#ifndef _WIN32
  SmallDisk memory(folder, std::int64_t{64} << 20);
  if (memory.mounted) places.push_back(memory.path);
#endif
  const std::uint32_t block = 32768;
  const std::uint32_t blockCount = 200;
  CraftedImage crafted;
  crafted.uncompressedSize = std::int64_t{blockCount} * block - 77;
  crafted.storedBlocks.push_back(Bytes(block, 0));
  for (std::uint32_t k = 1; k < 4; ++k) crafted.storedBlocks.push_back(numberedBlock(k, block));
  for (std::uint32_t k = 0; k < blockCount; ++k) {
    bool zero = k % 16 >= 10 || k + 5 >= blockCount;
    crafted.sectorMap.push_back(zero ? 0 : 1 + k % 3);
  }
  Bytes raw;
  for (std::uint32_t k : crafted.sectorMap) {
    raw.insert(raw.end(), crafted.storedBlocks[k].begin(), crafted.storedBlocks[k].end());
  }
  raw.resize(static_cast<std::size_t>(crafted.uncompressedSize));
  const std::string input = folder.path("game.qpk");
  writeFile(input, buildCompressedImage(crafted));
  const std::int64_t partSize = 48 * std::int64_t{block} + 1000;
  const auto partCount = static_cast<std::size_t>((crafted.uncompressedSize + partSize - 1) / partSize);
  // The pages of the parts that hold data, where a part holds no more than that.
  [[maybe_unused]] std::int64_t dataPages = 0;
  for (std::size_t part = 0; part < partCount; ++part) {
    const std::int64_t partStart = std::int64_t(part) * partSize;
    std::int64_t lastPage = -1;
    for (std::uint32_t k = 0; k < blockCount; ++k) {
      if (crafted.sectorMap[k] == 0) continue;
      const std::int64_t begin = std::max<std::int64_t>(std::int64_t{k} * block - partStart, 0);
      const std::int64_t end = std::min<std::int64_t>(std::int64_t{k + 1} * block - partStart, partSize);
      for (std::int64_t page = std::max(begin / 4096, lastPage + 1); page * 4096 < end; ++page) {
        ++dataPages;
        lastPage = page;
      }
    }
  }

  for (const std::string& place : places) {
    SCOPED_TRACE(place);
    std::vector<std::string> partPaths;
    for (std::size_t i = 0; i < partCount; ++i) partPaths.push_back(place + "/part" + std::to_string(i));
    for (auto [tooLong, following] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
      SCOPED_TRACE(tooLong ? "a part a byte too long" : "as written");
      SCOPED_TRACE(following ? "following the read-ahead" : "reading the input");
      std::vector<PlatformFile> parts(partCount);
      for (std::size_t i = 0; i < partCount; ++i) {
        removeFile(partPaths[i].c_str());
        FileIdentity identity;
        ASSERT_EQ(0, createFileExclusively(partPaths[i].c_str(), &parts[i], &identity));
      }
      int error = 0;
      OwnedDiscImage watched(prepareGrowingRawImage(crafted.uncompressedSize, partCount, partSize, &error));
      OwnedDiscImage compared(prepareGrowingRawImage(crafted.uncompressedSize, partCount, partSize, &error));
      ASSERT_TRUE(watched && compared);
      ConversionGate gate;
      ASSERT_EQ(0, openGrowingImageFiles(watched.get(), partPaths, gate));
      GateWatch watch{&gate, watched.get(), &raw};
      ProgressListener listener;
      listener.report = checkBehindGate;
      listener.context = &watch;

      ComparisonHooks hooks;
      hooks.growingSecond = compared.get();
      hooks.gate = &gate;
      FollowedComparison followed;
      OutputReadBack readBack;
      readBack.gate = &gate;
      if (following) {
        ASSERT_TRUE(prepareFollowedComparison(&followed, 1 << 20, &gate));
        hooks.followed = &followed;
        readBack.verifier = followerOf(&followed);
      }
      ComparisonOutcome outcome = ComparisonOutcome::couldNotRun;
      std::string printed;
      std::thread comparison([&] {
        printed = captureOutput([&] { outcome = compareWithMessages({input}, {partPaths}, hooks); });
      });
      OwnedDiscImage image(openDiscImage(input.c_str()));
      ASSERT_TRUE(image);
      OutputCommit commit;
      JobResult result = writeDecompressedParts(parts.data(), partCount, partSize, image.get(), &commit, listener,
                                                nullptr, readBack);
      EXPECT_TRUE(succeeded(result));
      if (tooLong) {
        EXPECT_EQ(0, resizeFile(parts[2], partSize + 1));
      }
      EXPECT_TRUE(succeeded(finishOutputCommit(&commit)));
      finishGate(&gate);
      comparison.join();
      EXPECT_TRUE(watch.allAsTheyStay);
      EXPECT_GT(watch.checkedEnd, 0);
      if (tooLong) {
        EXPECT_EQ(ComparisonOutcome::different, outcome);
      } else {
        EXPECT_EQ(ComparisonOutcome::identical, outcome);
        Verification after;
        after.printed = captureOutput([&] { after.outcome = compareWithMessages({input}, partPaths); });
        EXPECT_EQ(ComparisonOutcome::identical, after.outcome);
        EXPECT_EQ(after.printed, printed);
        Bytes whole;
        for (const std::string& path : partPaths) {
          Bytes part = readFile(path);
          whole.insert(whole.end(), part.begin(), part.end());
        }
        EXPECT_EQ(raw, whole);
#ifndef _WIN32
        std::int64_t held = 0;
        for (const std::string& path : partPaths) held += bytesHeldBy(path);
        EXPECT_LE(held, dataPages * 4096);
#endif
      }
    }
  }
}

TEST(ImageComparison, SystemFailuresLeaveTheImagesUnverified) {
  ScratchFolder folder;
  Bytes raw = renderImage({{RegionKind::random, 3 * 32768, 4, 0}});
  writeFile(folder.path("a.wud"), raw);
  writeFile(folder.path("b.wud"), raw);
  const std::string a = folder.path("a.wud");
  const std::string b = folder.path("b.wud");
  struct Case {
    FileFault fault;
    std::string printed;
  };
  const Case cases[] = {
      {{FileCall::open, 2, EMFILE}, "Checking for errors...\nUnable to verify: cannot open \"" + b + "\": Too many open files\n"},
      {{FileCall::read, 1, EIO}, "Checking for errors...\nUnable to verify: cannot open \"" + a + "\": Input/output error\n"},
      {{FileCall::read, 3, EIO}, "Checking for errors...\n0%\rUnable to verify: cannot read \"" + a + "\": Input/output error\n\n"},
      {{FileCall::read, 4, EIO}, "Checking for errors...\n0%\rUnable to verify: cannot read \"" + b + "\": Input/output error\n\n"},
      {{FileCall::close, 2, EIO}, "Checking for errors...\n0%\r100.0%   \r\nUnable to verify: cannot close \"" + b + "\": Input/output error\n"},
  };
  // Read in the caller, so the n-th read is always the same side's.
  allowReadAheadThreadsForTesting(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    resetFileCalls();
    armFileFault(c.fault);
    Verification result = verify(a, b);
    armFileFaults({});
    EXPECT_EQ(ComparisonOutcome::couldNotRun, result.outcome);
    EXPECT_EQ(c.printed, result.printed);
  }
  allowReadAheadThreadsForTesting(true);
}

// What a comparison of input with output says, reading the input itself (first) and following
// a conversion's read-ahead in chunks of followedChunk (second), with the gate past the end.
std::pair<Verification, Verification> compareReadingAndFollowing(const std::string& inputPath, const Bytes& input,
                                                                 const std::string& outputPath,
                                                                 std::uint32_t followedChunk) {
  const auto size = static_cast<std::int64_t>(input.size());
  ConversionGate gate;
  advanceGate(&gate, size);
  finishGate(&gate);
  auto compareBehind = [&](FollowedComparison* followed) {
    int error = 0;
    OwnedDiscImage growing(prepareGrowingRawImage(size, 1, 0, &error));
    EXPECT_TRUE(growing);
    ComparisonHooks hooks;
    hooks.growingSecond = growing.get();
    hooks.gate = &gate;
    hooks.followed = followed;
    Verification result;
    result.printed = captureOutput([&] { result.outcome = compareWithMessages({inputPath}, {outputPath}, hooks); });
    return result;
  };
  Verification reading = compareBehind(nullptr);
  FollowedComparison followed;
  EXPECT_TRUE(prepareFollowedComparison(&followed, followedChunk, &gate));
  Verification following;
  std::thread comparison([&] { following = compareBehind(&followed); });
  ChunkFollower follower = followerOf(&followed);
  for (std::int64_t offset = 0; offset < size; offset += followedChunk) {
    auto length = static_cast<std::uint32_t>(std::min<std::int64_t>(followedChunk, size - offset));
    follower.follow(follower.context, input.data() + offset, length);
  }
  comparison.join();
  return {reading, following};
}

// A compression's verification takes the input's bytes from the compression's read-ahead, in
// the read-ahead's chunks, which do not fall on the comparison's. Whatever the output holds, it
// says what a comparison reading the input says: the same progress, then the same finding in
// the same chunk, also where a difference and a short read meet in one chunk.
TEST(ImageComparison, AFollowedComparisonSaysWhatAReadingOneSays) {
  ScratchFolder folder;
  constexpr std::int64_t kComparisonChunk = 0x100013;
  constexpr std::uint32_t kFollowedChunk = 1 << 20;
  Bytes input(static_cast<std::size_t>(5 * kFollowedChunk + 12345));
  std::uint32_t seed = 12345;
  for (unsigned char& byte : input) byte = static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 24);
  const std::string inputPath = folder.path("input.wud");
  const std::string outputPath = folder.path("output.wud");
  writeFile(inputPath, input);
  const auto size = static_cast<std::int64_t>(input.size());
  struct Case {
    const char* name;
    std::vector<std::int64_t> flipped;
    std::int64_t cutAt;  // the output's length
  };
  const Case cases[] = {
      {"the same", {}, size},
      {"a difference in a chunk split by the follower's", {2 * kComparisonChunk + 10}, size},
      {"a short read after a difference in its chunk", {2 * kComparisonChunk + 10}, 3 * kFollowedChunk + 20},
      {"a short read after a difference's chunk", {kComparisonChunk + 5}, 3 * kComparisonChunk + 100},
      {"a short read at a chunk's start", {}, 3 * kComparisonChunk},
      {"the first byte and the last", {0, size - 1}, size},
      {"the last byte", {size - 1}, size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes output(input.begin(), input.begin() + c.cutAt);
    for (std::int64_t at : c.flipped) output[static_cast<std::size_t>(at)] ^= 0x40;
    writeFile(outputPath, output);
    auto [reading, following] = compareReadingAndFollowing(inputPath, input, outputPath, kFollowedChunk);
    EXPECT_EQ(reading.outcome, following.outcome);
    EXPECT_EQ(reading.printed, following.printed);
    EXPECT_EQ(c.flipped.empty() && c.cutAt == size, following.outcome == ComparisonOutcome::identical);
  }
}

// Writes bytes to a new file at path, leaving every whole block of zeros a hole, as an
// expansion writes its output.
void writeLeavingHoles(const std::string& path, const Bytes& bytes) {
  removeFile(path.c_str());
  PlatformFile file;
  FileIdentity identity;
  ASSERT_EQ(0, createFileExclusively(path.c_str(), &file, &identity));
  ASSERT_EQ(0, resizeFile(file, static_cast<std::int64_t>(bytes.size())));
  for (std::size_t at = 0; at < bytes.size(); at += kWriterBlockSize) {
    const std::size_t length = std::min<std::size_t>(kWriterBlockSize, bytes.size() - at);
    if (std::all_of(bytes.begin() + at, bytes.begin() + at + length, [](unsigned char b) { return b == 0; })) continue;
    ASSERT_EQ(0, writeFileAt(file, bytes.data() + at, length, static_cast<std::int64_t>(at)));
  }
  ASSERT_EQ(0, closeFile(&file));
}

// An expansion's output is read back around its holes where zeros are expected and as data
// elsewhere: a hole where data belongs, or data where a hole belongs, is still a difference,
// found where a comparison reading both images finds it.
TEST(ImageComparison, AFollowedComparisonSeesHolesWhereTheyDoNotBelong) {
  ScratchFolder folder;
  constexpr std::uint32_t kFollowedChunk = 1 << 20;
  constexpr std::int64_t kBlock = kWriterBlockSize;
  // Data, a few blocks of zeros, data, and zeros across the follower's first chunk's end.
  const ImageLayout layout = {{RegionKind::random, 5 * kBlock, 1, 0},
                              {RegionKind::zeros, 3 * kBlock, 0, 0},
                              {RegionKind::random, 20 * kBlock + 100, 2, 0},
                              {RegionKind::zeros, 6 * kBlock - 100, 0, 0},
                              {RegionKind::random, 10 * kBlock + 7, 3, 0}};
  const Bytes input = renderImage(layout);
  const std::string inputPath = folder.path("input.wud");
  const std::string outputPath = folder.path("output.wud");
  ASSERT_TRUE(writeImageFile(inputPath, layout, false));
  struct Case {
    const char* name;
    std::int64_t flipped;   // a byte changed, or -1
    std::int64_t zeroedAt;  // a block of data left a hole, or -1
  };
  const Case cases[] = {
      {"as expanded", -1, -1},
      {"a hole where data belongs", -1, 10 * kBlock},
      {"a hole where the last, short block belongs", -1, 44 * kBlock},
      {"data in a hole", 6 * kBlock + 99, -1},
      {"data in a hole across the chunk's end", kFollowedChunk + 3, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes output = input;
    if (c.flipped >= 0) output[static_cast<std::size_t>(c.flipped)] ^= 0x01;
    if (c.zeroedAt >= 0) {
      const auto end = std::min<std::int64_t>(c.zeroedAt + kBlock, static_cast<std::int64_t>(output.size()));
      std::fill(output.begin() + c.zeroedAt, output.begin() + end, 0);
    }
    writeLeavingHoles(outputPath, output);
    auto [reading, following] = compareReadingAndFollowing(inputPath, input, outputPath, kFollowedChunk);
    EXPECT_EQ(reading.outcome, following.outcome);
    EXPECT_EQ(reading.printed, following.printed);
    EXPECT_EQ(c.flipped < 0 && c.zeroedAt < 0, following.outcome == ComparisonOutcome::identical);
  }
}

}  // namespace
}  // namespace tarnwick::testing
