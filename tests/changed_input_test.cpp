// "Validation successful" tells of the files on the disk when the run ends: an input that
// another program appends to, rewrites, cuts short or replaces while the run reads it, and an
// output that opened anew is read as another kind, end as a comparison opening both files
// anew says, with its words.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "image/compressed_format.h"
#include "platform/file_faults.h"
#include "tarnwick/tarnwick.h"
#include "tests/test_support.h"
#include "tools/test_images.h"
#include "image/part_set.h"
#include "verify/files_as_opened.h"
#include "verify/image_comparison.h"

namespace tarnwick::testing {
namespace {

constexpr std::int64_t kBlock = 32768;
// Sixteen chunks of unique data: the read-ahead is still far from the end when the output's
// first bytes are written.
constexpr std::int64_t kImageSize = 16 * (std::int64_t{1} << 20);

const std::string kValidated = "Validation successful. No errors detected.\n";

// An image whose every block is unique, so a .qpk of it stores each and is as large.
Bytes uniqueImage(std::uint64_t seed) { return renderImage({{RegionKind::random, kImageSize, seed, 0}}); }

// Any file's times tell a write made after it is opened only once they lie a moment behind.
void letTheTimesSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

void overwriteAt(const std::string& path, std::int64_t offset, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(nullptr, file) << path;
  ASSERT_EQ(0, std::fseek(file, static_cast<long>(offset), SEEK_SET));
  ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), file));
  ASSERT_EQ(0, std::fclose(file));
}

void append(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  ASSERT_NE(nullptr, file) << path;
  ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), file));
  ASSERT_EQ(0, std::fclose(file));
}

// What another program does to a file of the input while the run works.
enum class Change { append, rewriteFirstBlock, rewriteLastBlock, rewriteFirstBlockAlike, truncate, replace };

struct ChangeInFlight {
  Change change = Change::append;
  std::string path;
  std::int64_t dataStart = 0;  // where the image's bytes begin: a .qpk's header and map stay
  bool done = false;
  // Windows (Wine, and Windows before POSIX renames) refuses to rename over a file that is
  // open: there the input cannot be replaced while the run reads it.
  bool refused = false;
};

void makeChange(void* context) {
  auto* flight = static_cast<ChangeInFlight*>(context);
  if (flight->done) return;
  flight->done = true;
  const std::int64_t length = fileLength(flight->path);
  switch (flight->change) {
    case Change::append:
      append(flight->path, Bytes(2 * kBlock, 0x5C));
      break;
    case Change::rewriteFirstBlock:
      overwriteAt(flight->path, flight->dataStart, Bytes(kBlock, 0xA7));
      break;
    case Change::rewriteLastBlock:
      overwriteAt(flight->path, length - kBlock, Bytes(kBlock, 0xA7));
      break;
    case Change::rewriteFirstBlockAlike: {
      Bytes bytes = readFile(flight->path);
      overwriteAt(flight->path, 0, Bytes(bytes.begin(), bytes.begin() + kBlock));
      break;
    }
    case Change::truncate:
      setFileLength(flight->path, length / 2);
      break;
    case Change::replace: {
      Bytes other = readFile(flight->path);
      for (auto i = static_cast<std::size_t>(flight->dataStart); i < other.size(); i += 4096) other[i] ^= 0x01;
      writeFile(flight->path + ".new", other);
      if (movePath(flight->path + ".new", flight->path) != 0) {
        flight->refused = true;
        removePath(flight->path + ".new");
      }
      break;
    }
  }
}

// When: at the first write of the output, the conversion has read the input's first chunk
// and not its last; at the first sync (the commit), it has read all of it.
enum class Moment { firstOutputWrite, commit };

FileFault changeAt(Moment moment, ChangeInFlight* flight) {
  FileFault fault;
  fault.call = moment == Moment::commit ? FileCall::sync : FileCall::write;
  fault.failingCall = 1;
  fault.before = makeChange;
  fault.context = flight;
  return fault;
}

// Runs args with change made at moment, and returns what the run printed and its status.
ProgramRun runWithChange(const std::vector<std::string>& args, Moment moment, ChangeInFlight* flight) {
  resetFileCalls();
  armFileFault(changeAt(moment, flight));
  ProgramRun run = runInProcess(args);
  armFileFaults({});
  EXPECT_TRUE(flight->done) << "the change was never made";
  return run;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The verification's text: everything after the conversion's "done".
std::string verificationText(const std::string& output) {
  std::size_t done = output.find("done\n");
  return done == std::string::npos ? output : output.substr(done + 5);
}

std::string corrupted(const std::string& output) { return "Validation failed. \"" + output + "\" is corrupted.\n"; }

struct ChangedInputCase {
  const char* name;
  bool expand;        // the input is a .qpk of the image, else the raw image
  int partSet;        // 0: one file; else the input is a set of two parts, this one changed
  Change change;
  Moment moment;
  const char* finding;  // the Part's words the comparison ends with; "" for success
};

TEST(ChangedInput, AVerifiedRunEndsAsAComparisonOfTheFilesOnTheDisk) {
  const std::vector<ChangedInputCase> cases = {
      {"compress, appended", false, 0, Change::append, Moment::commit, "WUD data size mismatch\n"},
      {"compress, a read block rewritten", false, 0, Change::rewriteFirstBlock, Moment::commit,
       "Data mismatch\n\n"},
      {"compress, a block rewritten before it is read", false, 0, Change::rewriteLastBlock, Moment::firstOutputWrite,
       ""},
      {"compress, truncated", false, 0, Change::truncate, Moment::commit, "WUD data size mismatch\n"},
      {"compress, replaced by rename", false, 0, Change::replace, Moment::commit, "Data mismatch\n\n"},
      {"compress, touched alike", false, 0, Change::rewriteFirstBlockAlike, Moment::commit, ""},
      {"compress a set, part 2 appended", false, 2, Change::append, Moment::commit, "WUD data size mismatch\n"},
      {"compress a set, a read block of part 2 rewritten", false, 2, Change::rewriteFirstBlock, Moment::commit,
       "Data mismatch\n\n"},
      {"compress a set, part 2 replaced by rename", false, 2, Change::replace, Moment::commit, "Data mismatch\n\n"},
      {"compress a set, part 1 truncated", false, 1, Change::truncate, Moment::commit, "Failed to open"},
      {"expand, appended (the image is the same)", true, 0, Change::append, Moment::commit, ""},
      {"expand, a read stored block rewritten", true, 0, Change::rewriteFirstBlock, Moment::commit,
       "Data mismatch\n\n"},
      {"expand, a stored block rewritten before it is read", true, 0, Change::rewriteLastBlock,
       Moment::firstOutputWrite, ""},
      {"expand, truncated", true, 0, Change::truncate, Moment::commit, "Data read size mismatch\n\n"},
      {"expand, replaced by rename", true, 0, Change::replace, Moment::commit, "Data mismatch\n\n"},
  };
  for (const ChangedInputCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const Bytes image = uniqueImage(7);
    std::vector<std::string> inputFiles;
    std::string input;
    std::string output;
    if (c.partSet != 0) {
      const std::size_t firstPart = 10 * (std::size_t{1} << 20);
      writeFile(folder.path("set_part1.wud"), Bytes(image.begin(), image.begin() + firstPart));
      writeFile(folder.path("set_part2.wud"), Bytes(image.begin() + firstPart, image.end()));
      inputFiles = {folder.path("set_part1.wud"), folder.path("set_part2.wud")};
      input = inputFiles.front();
      output = folder.path("set.qpk");
    } else if (c.expand) {
      writeFile(folder.path("made.wud"), image);
      ASSERT_EQ(0, runInProcess({folder.path("made.wud"), "-noverify"}).status);
      ASSERT_EQ(0, movePath(folder.path("made.qpk"), folder.path("game.qpk")));
      input = folder.path("game.qpk");
      inputFiles = {input};
      output = folder.path("game.wud");
    } else {
      writeFile(folder.path("game.wud"), image);
      input = folder.path("game.wud");
      inputFiles = {input};
      output = folder.path("game.qpk");
    }
    letTheTimesSettle();
    // A .qpk of the image holds its map in its first block, its first stored block next.
    ChangeInFlight flight{c.change, inputFiles[c.partSet == 0 ? 0 : c.partSet - 1], c.expand ? kBlock : 0};
    ProgramRun run = runWithChange({input}, c.moment, &flight);
    resetFileCalls();
    const std::string text = verificationText(run.output);
    ASSERT_EQ(0u, text.find("Checking for errors...\n")) << run.output;
    if (c.finding[0] == '\0' || flight.refused) {
      EXPECT_EQ(0, run.status) << run.output;
      EXPECT_TRUE(endsWith(text, kValidated)) << text;
      // What the run kept is the image on the disk now.
      EXPECT_EQ(ComparisonOutcome::identical, compareImageFiles(input.c_str(), output.c_str()).outcome);
      continue;
    }
    EXPECT_EQ(251, run.status) << run.output;
    std::string finding = c.finding;
    if (finding == "Failed to open") finding = "Failed to open \"" + input + "\"\n";
    EXPECT_TRUE(endsWith(text, finding + corrupted(output))) << text;
    // One comparison's words, not the start of one and then another.
    EXPECT_EQ(text.find("Checking for errors..."), text.rfind("Checking for errors...")) << text;
    EXPECT_FALSE(fileExists(output));
    EXPECT_EQ(std::vector<std::string>{}, unfinishedOutputsIn(folder.root));
  }
}

// The quick verdict, from the bytes the conversion read, stands where nothing changed: the
// files are not opened a second time. Where the input was touched, both files are opened anew.
TEST(ChangedInput, AnInputLeftAloneIsNotReadAgain) {
  ScratchFolder folder;
  writeFile(folder.path("game.wud"), uniqueImage(3));
  letTheTimesSettle();
  auto opensOfARun = [&](const std::function<ProgramRun()>& run) {
    resetFileCalls();
    ProgramRun ended = run();
    std::uint64_t opens = countFileCalls(FileCall::open);
    resetFileCalls();
    EXPECT_EQ(0, ended.status) << ended.output;
    EXPECT_TRUE(endsWith(ended.output, kValidated)) << ended.output;
    EXPECT_EQ(0, removePath(folder.path("game.qpk")));
    return opens;
  };
  const std::uint64_t alone = opensOfARun([&] { return runInProcess({folder.path("game.wud")}); });
  ChangeInFlight flight{Change::rewriteFirstBlockAlike, folder.path("game.wud")};
  const std::uint64_t touched =
      opensOfARun([&] { return runWithChange({folder.path("game.wud")}, Moment::commit, &flight); });
  EXPECT_EQ(alone + 2, touched);
}

// A file changed in the moment before it was opened may be written again within the same tick
// of the file system's clock, and its times would not move: it is never taken as unchanged.
TEST(ChangedInput, TimesTooCloseToTheOpenCannotVouchForAFile) {
  ScratchFolder folder;
  writeFile(folder.path("game.wud"), uniqueImage(3));
  letTheTimesSettle();
  int error = 0;
  OwnedDiscImage image(openImageFiles({folder.path("game.wud")}, &error));
  ASSERT_TRUE(image) << error;
  FilesAsOpened files = stampOpenedFiles(*image, {folder.path("game.wud")});
  ASSERT_EQ(1u, files.stamps.size());
  EXPECT_TRUE(filesStillAsOpened(files));
  // As if it had been opened in the instant of its last change.
  files.stamps[0].takenAt[0] = files.stamps[0].changed[0];
  files.stamps[0].takenAt[1] = files.stamps[0].changed[1];
  EXPECT_FALSE(filesStillAsOpened(files));
}

// A logical image that begins with the compressed image's magic is expanded into a raw file
// that the reader opens as a compressed image; the verdict is the one for that image.
TEST(ChangedInput, AnExpandedImageThatReadsAsACompressedOneIsJudgedAsOne) {
  auto blocks = [](std::size_t count) {
    std::vector<Bytes> stored;
    for (std::uint32_t i = 0; i < count; ++i) stored.push_back(numberedBlock(i, 256));
    return stored;
  };
  struct Case {
    const char* name;
    CraftedImage inner;  // the logical image, itself laid out as a compressed image
    std::string finding;
  };
  const std::vector<Case> cases = {
      {"no usable header", CraftedImage{0, 64, {}, {}, -1}, "Failed to open \"{output}\"\n"},
      {"another size", CraftedImage{256, 256, {0}, blocks(1), -1}, "WUD data size mismatch\n"},
      {"a map beyond its end", CraftedImage{256, 1024, {0, 1, 2, 50}, blocks(3), -1}, "Data read size mismatch\n\n"},
      {"other bytes", CraftedImage{256, 1024, {0, 1, 2, 0}, blocks(3), -1}, "Data mismatch\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const Bytes logical = buildCompressedImage(c.inner);
    if (c.inner.sectorSize != 0) {
      ASSERT_EQ(c.inner.sectorMap.size() == 1 ? 512u : 1024u, logical.size());
    }
    CraftedImage outer;
    outer.uncompressedSize = static_cast<std::int64_t>(logical.size());
    outer.storedBlocks = {logical};
    writeFile(folder.path("inner.qpk"), buildCompressedImage(outer));
    const std::string output = folder.path("inner.wud");
    ProgramRun run = runInProcess({folder.path("inner.qpk")});
    EXPECT_EQ(251, run.status) << run.output;
    std::string finding = c.finding;
    if (std::size_t at = finding.find("{output}"); at != std::string::npos) finding.replace(at, 8, output);
    EXPECT_TRUE(endsWith(run.output, finding + corrupted(output))) << run.output;
    EXPECT_FALSE(fileExists(output));
    // Unverified, the bytes are written as they are.
    ASSERT_EQ(0, runInProcess({folder.path("inner.qpk"), "-noverify"}).status);
    EXPECT_EQ(logical, readFile(output));
  }
}

// An unverified compression hashed the input as it read it; the record's verdict is about
// the dump on the disk, so an input changed since is hashed anew.
TEST(ChangedInput, ARecordIsCheckedAgainstTheDumpOnTheDisk) {
  ScratchFolder folder;
  writeFile(folder.path("game.wud"), uniqueImage(5));
  ASSERT_EQ(0, runInProcess({folder.path("game.wud"), "-record", "-noverify"}).status);
  ASSERT_EQ(0, removePath(folder.path("game.qpk")));
  letTheTimesSettle();
  ChangeInFlight flight{Change::rewriteFirstBlock, folder.path("game.wud")};
  ProgramRun run = runWithChange({folder.path("game.wud"), "-noverify"}, Moment::commit, &flight);
  resetFileCalls();
  EXPECT_EQ(249, run.status) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Hashes differ from \"" + folder.path("game.txt") + "\": CRC32, MD5, SHA1"))
      << run.output;
}

// The C interface compares images a program opened earlier as their files are when it
// returns.
TEST(ChangedInput, VerifyingOpenImagesTellsOfTheFilesAsTheyAreNow) {
  ScratchFolder folder;
  const std::string raw = folder.path("game.wud");
  const std::string compressed = folder.path("game.qpk");
  writeFile(raw, uniqueImage(9));
  ASSERT_EQ(0, tarnwick_compress(raw.c_str(), compressed.c_str(), nullptr, nullptr));
  letTheTimesSettle();
  struct Case {
    const char* name;
    std::function<bool()> change;  // false where the system refuses it (a rename over an open file)
    int result;
  };
  const Bytes original = readFile(raw);
  const std::vector<Case> cases = {
      {"unchanged", [] { return true; }, 0},
      {"appended", [&] {
         append(raw, Bytes(100, 1));
         return true;
       }, TARNWICK_ERROR_IMAGES_DIFFER},
      {"replaced by rename", [&] {
         Bytes other = original;
         other[12345] ^= 0xFF;
         writeFile(raw + ".new", other);
         return movePath(raw + ".new", raw) == 0;
       }, TARNWICK_ERROR_IMAGES_DIFFER},
      {"the compressed one replaced by a copy", [&] {
         writeFile(compressed + ".new", readFile(compressed));
         return movePath(compressed + ".new", compressed) == 0;
       }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(raw + ".new", original);
    ASSERT_EQ(0, movePath(raw + ".new", raw));
    letTheTimesSettle();
    int error = 0;
    tarnwick_image* first = tarnwick_open(raw.c_str(), &error);
    tarnwick_image* second = tarnwick_open(compressed.c_str(), &error);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    const bool changed = c.change();
    EXPECT_EQ(changed ? c.result : 0, tarnwick_verify_images(first, second, nullptr, nullptr));
    EXPECT_EQ(0, tarnwick_close(first));
    EXPECT_EQ(0, tarnwick_close(second));
  }
}

}  // namespace
}  // namespace tarnwick::testing
