// Dumps cut into parts: reading a part set as one image, compressing it in one command,
// refusing sets that do not fit together, and expanding into parts again with -split.
#include "image/part_set.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>

#include <gtest/gtest.h>

#include "app/hash_record.h"
#include "app/output_path.h"
#include "image/compressed_format.h"
#include "platform/file.h"
#include "platform/file_faults.h"
#include "tarnwick/tarnwick.h"
#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {
namespace {

constexpr std::int64_t kBlock = 32768;
// Not a multiple of the block size, so blocks straddle the part boundaries.
constexpr std::size_t kPartSize = 3 * kBlock + 100;

// Writes bytes as parts of kPartSize named stem_part1.wud, stem_part2.wud, ... (spelled as
// given).
std::vector<std::string> writeParts(const ScratchFolder& folder, const std::string& stem, const Bytes& bytes,
                                    const std::string& part = "_part", const std::string& extension = ".wud") {
  std::vector<std::string> names;
  for (std::size_t start = 0, number = 1; start < bytes.size(); start += kPartSize, ++number) {
    std::size_t end = std::min(bytes.size(), start + kPartSize);
    names.push_back(stem + part + std::to_string(number) + extension);
    writeFile(folder.path(names.back()), Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                                bytes.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  return names;
}

Bytes sampleImage() { return renderImage(discLikeLayout(11 * kBlock + 4321, 3)); }

TEST(PartSet, ReadsAsOneImageAcrossPartBoundaries) {
  ScratchFolder folder;
  Bytes image = sampleImage();
  std::vector<std::string> names = writeParts(folder, "game", image);
  ASSERT_EQ(4u, names.size());
  PartSetProblem problem;
  std::vector<std::string> parts = findPartSet(folder.path("game_part1.wud"), &problem);
  ASSERT_EQ(4u, parts.size());
  EXPECT_EQ(folder.path("game_part4.wud"), parts[3]);
  OwnedDiscImage set(openPartSet(parts, &problem));
  ASSERT_TRUE(set);
  EXPECT_FALSE(set->isCompressed);
  EXPECT_EQ(static_cast<std::int64_t>(image.size()), set->logicalSize);
  // Reads that start before, at and after each boundary and reach into the next part.
  for (std::int64_t boundary : {std::int64_t{kPartSize}, std::int64_t{2 * kPartSize}, std::int64_t{3 * kPartSize}}) {
    for (std::int64_t start : {boundary - 1000, boundary, boundary - 1}) {
      Bytes buffer(kPartSize + 50);
      ImageRead read = readDiscImageChecked(set.get(), buffer.data(), static_cast<std::uint32_t>(buffer.size()), start);
      std::size_t expected = std::min<std::size_t>(buffer.size(), image.size() - static_cast<std::size_t>(start));
      ASSERT_EQ(expected, read.count);
      EXPECT_EQ(0, read.error);
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(expected),
                             image.begin() + start));
    }
  }
  Bytes whole(image.size());
  EXPECT_EQ(image.size(), readDiscImage(set.get(), whole.data(), static_cast<std::uint32_t>(whole.size()), 0));
  EXPECT_EQ(image, whole);
}

// One command compresses the set into the file the joined dump gives, named after the set.
TEST(PartSet, CompressesToTheFileTheJoinedDumpGives) {
  Bytes image = sampleImage();
  ScratchFolder joined;
  writeFile(joined.path("game.wud"), image);
  ASSERT_EQ(0, runTarnwick(joined.root, {"game.wud", "-noverify"}).status);
  const Bytes expected = readFile(joined.path("game.qpk"));

  ScratchFolder folder;
  ASSERT_EQ(0, makeFolder(folder.path("dumps")));
  writeParts(folder, "dumps/Game", image);
  ProgramRun run = runTarnwick(folder.root, {"dumps/Game_part1.wud"});
  ASSERT_EQ(0, run.status) << run.output;
  const std::string head =
      "Mode: Compress\nInput:\ndumps/Game_part1.wud\ndumps/Game_part2.wud\ndumps/Game_part3.wud\n"
      "dumps/Game_part4.wud\nOutput:\ndumps/Game.qpk\nCompressing 12 sectors...\n";
  EXPECT_EQ(head, run.output.substr(0, head.size()));
  const std::string tail = "Validation successful. No errors detected.\n";
  EXPECT_EQ(tail, run.output.substr(run.output.size() - tail.size()));
  EXPECT_EQ(expected, readFile(folder.path("dumps/Game.qpk")));
}

TEST(PartSet, RefusesSetsThatDoNotFitTogether) {
  Bytes image = sampleImage();
  struct Case {
    const char* name;
    std::function<void(const ScratchFolder&)> spoil;
    std::string secondLine;  // after "Unable to open input file ..."; {folder} stands for the folder
  };
  const Case cases[] = {
      {"missing middle part", [](const ScratchFolder& f) { removePath(f.path("game_part2.wud")); },
       "Part \"{folder}/game_part2.wud\" is missing."},
      {"short middle part", [](const ScratchFolder& f) { setFileLength(f.path("game_part3.wud"), 1000); },
       "Part \"{folder}/game_part3.wud\" holds 1000 bytes, not 98404 like the first part."},
      {"oversized last part",
       [](const ScratchFolder& f) { setFileLength(f.path("game_part4.wud"), kPartSize + 1); },
       "The last part \"{folder}/game_part4.wud\" is larger than the first part."},
      {"unreadable part",
       [](const ScratchFolder& f) {
         removePath(f.path("game_part3.wud"));
         makeFolder(f.path("game_part3.wud"));
       },
       "Cannot open part \"{folder}/game_part3.wud\": Is a directory"},
      {"gap before the last part", [](const ScratchFolder& f) { writeFile(f.path("game_part9.wud"), Bytes(10, 1)); },
       "Part \"{folder}/game_part5.wud\" is missing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    writeParts(folder, "game", image);
    c.spoil(folder);
    ProgramRun run = runTarnwick(folder.root, {folder.path("game_part1.wud")});
    std::string second = c.secondLine;
    second.replace(second.find("{folder}"), 8, folder.root);
    EXPECT_EQ("Unable to open input file \"" + folder.path("game_part1.wud") + "\"\n" + second + "\n", run.output);
    EXPECT_EQ(254, run.status);
    EXPECT_FALSE(fileExists(folder.path("game.qpk")));
  }
}

// An image's output and its hash record are named after one stem, by one rule.
TEST(PartSet, CompanionsAreNamedAfterOneStem) {
  struct Case {
    std::string input;
    bool partSet;
    std::string stem;
  };
  const Case cases[] = {{"game.wud", false, "game"},         {"dumps/game.qpk", false, "game"},
                        {"dumps.v2/game", false, "game"},    {".wud", false, ""},
                        {"a.b.wud", false, "a.b"},           {"dumps/GAME_PART1.WUD", true, "GAME"},
                        {"dumps/_part1.wud", true, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.stem, imageStem(c.input, c.partSet));
    const std::string folder = c.input.substr(0, c.input.rfind('/') + 1);
    EXPECT_EQ(folder + c.stem + ".txt", hashRecordPath(c.input, c.partSet));
    if (!c.partSet) {
      EXPECT_EQ(folder + c.stem + ".qpk", outputStem(c.input, false, "") + ".qpk");
    }
  }
}

// Names that are not a set: a first part alone, other spellings, zero padding.
TEST(PartSet, FirstPartsWithoutSiblingsAreOrdinaryFiles) {
  Bytes image = sampleImage();
  for (const char* sibling : {"", "game_part02.wud", "game_part2.wud.bak", "game_part2.wad", "gamex_part2.wud"}) {
    SCOPED_TRACE(sibling);
    ScratchFolder folder;
    writeFile(folder.path("game_part1.wud"), image);
    if (*sibling != '\0') writeFile(folder.path(sibling), image);
    ProgramRun run = runTarnwick(folder.root, {"game_part1.wud", "-noverify"});
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_TRUE(fileExists(folder.path("game_part1.qpk")));
  }
}

// FAT file systems and Windows write names in either case: the parts of one set may be
// spelled differently, and each is read under the name the folder gives it. An empty stem is a
// set like any other.
TEST(PartSet, PartsAreMatchedWithoutRegardToLetterCase) {
  Bytes image = sampleImage();
  struct Case {
    const char* first;
    std::vector<std::string> spellings;  // of parts 2, 3 and 4
    const char* output;
  };
  const Case cases[] = {
      {"game_PART1.Wud", {"game_PART2.Wud", "game_PART3.Wud", "game_PART4.Wud"}, "game.qpk"},
      {"GAME_PART1.WUD", {"game_part2.wud", "Game_Part3.wud", "GAME_PART4.WUD"}, "GAME.qpk"},
      {"_part1.wud", {"_part2.wud", "_PART3.WUD", "_part4.wud"}, ".qpk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    ScratchFolder folder;
    std::vector<std::string> names = writeParts(folder, "x", image);
    ASSERT_EQ(0, movePath(folder.path(names[0]), folder.path(c.first)));
    std::string listed = std::string(c.first) + "\n";
    for (std::size_t i = 1; i < names.size(); ++i) {
      ASSERT_EQ(0, movePath(folder.path(names[i]), folder.path(c.spellings[i - 1])));
      listed += c.spellings[i - 1] + "\n";
    }
    ProgramRun run = runTarnwick(folder.root, {c.first});
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Input:\n" + listed + "Output:\n" + c.output + "\n")) << run.output;
    OwnedDiscImage compressed(openDiscImage(folder.path(c.output).c_str()));
    ASSERT_TRUE(compressed);
    EXPECT_EQ(static_cast<std::int64_t>(image.size()), compressed->logicalSize);
  }
}

// A first part of exactly one whole part's size with nothing beside it is an unfinished copy
// of a set (no disc is that small); a byte more or less, it is an ordinary file.
TEST(PartSet, AWholeFirstPartAloneIsAnUnfinishedSet) {
  const std::int64_t part = std::int64_t{1} << 31;
  for (std::int64_t size : {part, part - 1, part + 1}) {
    SCOPED_TRACE(size);
    ScratchFolder folder;
    writeFile(folder.path("game_part1.wud"), Bytes(64, 7));
    ASSERT_EQ(0, setFileLength(folder.path("game_part1.wud"), size));
    // An ordinary file gets as far as its output's name, which is taken here.
    writeFile(folder.path("game_part1.qpk"), Bytes(3, 1));
    ProgramRun run = runTarnwick(folder.root, {"game_part1.wud"});
    if (size == part) {
      EXPECT_EQ(254, run.status);
      EXPECT_EQ("Unable to open input file \"game_part1.wud\"\nPart \"game_part2.wud\" is missing.\n", run.output);
    } else {
      EXPECT_EQ(252, run.status);
      EXPECT_EQ("Mode: Compress\nOutput file \"game_part1.qpk\" already exists.\n", run.output);
    }
  }
}

// Two names for one part number cannot both be the part: the set is refused, naming both.
TEST(PartSet, APartSpelledTwiceIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "names that differ in letter case alone are one name here";
#endif
  Bytes image = sampleImage();
  for (const char* twin : {"GAME_PART2.WUD", "Game_part1.wud"}) {
    SCOPED_TRACE(twin);
    ScratchFolder folder;
    std::vector<std::string> names = writeParts(folder, "game", image);
    writeFile(folder.path(twin), image);
    ProgramRun run = runTarnwick(folder.root, {"game_part1.wud"});
    EXPECT_EQ(254, run.status);
    // The first part as given comes first; two higher parts in the order of their names.
    bool firstPart = std::string(twin) == "Game_part1.wud";
    std::string first = firstPart ? "game_part1.wud" : twin;
    std::string second = firstPart ? twin : "game_part2.wud";
    EXPECT_EQ("Unable to open input file \"game_part1.wud\"\nParts \"" + first + "\" and \"" + second +
                  "\" are the same part spelled two ways.\n",
              run.output);
    EXPECT_FALSE(fileExists(folder.path("game.qpk")));
  }
}

// An image of three parts of 2 GiB, mostly holes, with data at the start, across each part
// boundary and at the end.
ImageLayout threePartLayout() {
  constexpr std::int64_t kTwoGiB = std::int64_t{1} << 31;
  return {{RegionKind::random, 100000, 1, 0},
          {RegionKind::zeros, kTwoGiB - 150000, 0, 0},
          {RegionKind::random, 100000, 2, 0},
          {RegionKind::zeros, kTwoGiB - 100000, 0, 0},
          {RegionKind::random, 100000, 3, 0},
          {RegionKind::zeros, 300000, 0, 0},
          {RegionKind::random, 12345, 4, 0}};
}

struct SplitFixture {
  ScratchFolder folder;
  std::string compressed = folder.path("game.qpk");
  SplitFixture() {
    if (!writeImageFile(folder.path("source.wud"), threePartLayout(), true)) std::abort();
    if (runTarnwick(folder.root, {"source.wud", "-noverify"}).status != 0) std::abort();
    if (movePath(folder.path("source.qpk"), compressed) != 0) std::abort();
  }
  std::string part(int number) const { return folder.path("game_part" + std::to_string(number) + ".wud"); }
};

TEST(SplitOutput, ExpandsIntoPartsThatReadBackAsTheImage) {
  SplitFixture fixture;
  ProgramRun run = runTarnwick(fixture.folder.root, {"game.qpk", "-SPLIT"});
  ASSERT_EQ(0, run.status) << run.output;
  const std::string head =
      "Mode: Decompress\nInput:\ngame.qpk\nOutput:\ngame_part1.wud\ngame_part2.wud\ngame_part3.wud\nDecompressing...\n";
  EXPECT_EQ(head, run.output.substr(0, head.size()));
  EXPECT_NE(std::string::npos, run.output.find("Validation successful. No errors detected.\n"));
  EXPECT_EQ(std::int64_t{1} << 31, fileLength(fixture.part(1)));
  EXPECT_EQ(std::int64_t{1} << 31, fileLength(fixture.part(2)));
  EXPECT_EQ(layoutSize(threePartLayout()) - (std::int64_t{2} << 31), fileLength(fixture.part(3)));
  // The parts read back as the image, and holes stayed holes.
  int error = 0;
  OwnedDiscImage set(openImageOrPartSet(fixture.part(1), &error));
  ASSERT_TRUE(set);
  ImageLayout layout = threePartLayout();
  for (std::int64_t offset : {std::int64_t{0}, (std::int64_t{1} << 31) - 60000, (std::int64_t{2} << 31) - 60000,
                              layoutSize(layout) - 20000}) {
    Bytes expected(120000), got(120000);
    renderImageBytes(layout, offset, expected.data(), expected.size());
    std::uint32_t count = readDiscImage(set.get(), got.data(), 120000, offset);
    got.resize(count);
    expected.resize(count);
    EXPECT_EQ(expected, got) << offset;
  }
#ifndef _WIN32  // the space a file takes is not in the C++ library; holes are checked on Linux
  struct stat status;
  ASSERT_EQ(0, ::stat(fixture.part(2).c_str(), &status));
  EXPECT_LT(status.st_blocks * 512, 10 << 20);
#endif
}

TEST(SplitOutput, RefusesBeforeCreatingAnything) {
  SplitFixture fixture;
  writeFile(fixture.part(2), Bytes(5, 1));
  ProgramRun run = runTarnwick(fixture.folder.root, {"game.qpk", "-split"});
  EXPECT_EQ(252, run.status);
  EXPECT_EQ("Mode: Decompress\nOutput file \"game_part2.wud\" already exists.\n", run.output);
  EXPECT_FALSE(fileExists(fixture.part(1)));
  EXPECT_FALSE(fileExists(fixture.part(3)));
  EXPECT_EQ(Bytes(5, 1), readFile(fixture.part(2)));

  // Only an expansion can be split.
  ScratchFolder folder;
  writeFile(folder.path("game.wud"), sampleImage());
  run = runTarnwick(folder.root, {"game.wud", "-split"});
  EXPECT_EQ(255, run.status);
  EXPECT_EQ("The option -split applies only when expanding a .qpk image.\n", run.output);
  EXPECT_FALSE(fileExists(folder.path("game.qpk")));

  // Hashing converts nothing, so there is nothing to split, whatever the input and the order.
  for (std::vector<std::string> args : {std::vector<std::string>{"game.qpk", "-hash", "-split"},
                                        std::vector<std::string>{"game.qpk", "-SPLIT", "-Hash"},
                                        std::vector<std::string>{"game.wud", "-split", "-hash"},
                                        std::vector<std::string>{"missing.qpk", "-hash", "-split"}}) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    writeFile(folder.path("game.qpk"), readFile(fixture.folder.path("game.qpk")));
    std::vector<std::string> before;
    listFolder(folder.root + "/", &before);
    run = runTarnwick(folder.root, args);
    EXPECT_EQ(255, run.status);
    EXPECT_EQ("The options -hash and -split cannot be used together.\n", run.output);
    std::vector<std::string> after;
    listFolder(folder.root + "/", &after);
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
  }
}

// A file with the name of the part after the last would join the set -split writes: the run
// refuses, naming it, before anything is created.
TEST(SplitOutput, RefusesWhenTheNextPartsNameIsTaken) {
  SplitFixture fixture;
  for (const char* joining : {"game_part4.wud", "GAME_PART4.WUD"}) {
    SCOPED_TRACE(joining);
    writeFile(fixture.folder.path(joining), Bytes(5, 1));
    ProgramRun run = runTarnwick(fixture.folder.root, {"game.qpk", "-split"});
    EXPECT_EQ(252, run.status);
    EXPECT_EQ("Mode: Decompress\n\"" + std::string(joining) + "\" would join the parts of this set; move it away first.\n",
              run.output);
    EXPECT_FALSE(fileExists(fixture.part(1)));
    removePath(fixture.folder.path(joining));
  }
}

// A part's name in another letter case is that part on FAT32 and Windows, and two spellings of
// one part make a set the tool refuses: taken before the run or while it works, nothing is
// named and nothing is left. (On Windows the two spellings are one file: the plain refusal.)
TEST(SplitOutput, PartNamesInAnyLetterCaseAreTaken) {
  SplitFixture fixture;
  writeFile(fixture.folder.path("GAME_PART2.WUD"), Bytes(5, 1));
  ProgramRun run = runTarnwick(fixture.folder.root, {"game.qpk", "-split"});
  EXPECT_EQ(252, run.status);
#ifdef _WIN32
  const std::string taken = "game_part2.wud";  // the same file under the name asked for
#else
  const std::string taken = "GAME_PART2.WUD";
#endif
  EXPECT_EQ("Mode: Decompress\nOutput file \"" + taken + "\" already exists.\n", run.output);
  // Part 2's name is the file that took it.
  for (int part : {1, 3}) EXPECT_FALSE(fileExists(fixture.part(part))) << part;
  ASSERT_EQ(0, removePath(fixture.folder.path("GAME_PART2.WUD")));

  // While the run works: a part 4 appears after the parts were written (their first sync).
  struct Appearing {
    std::string path;
  } appearing{fixture.folder.path("Game_Part4.wud")};
  FileFault fault;
  fault.call = FileCall::sync;
  fault.failingCall = 1;
  fault.before = [](void* context) { writeFile(static_cast<Appearing*>(context)->path, Bytes(5, 1)); };
  fault.context = &appearing;
  resetFileCalls();
  armFileFault(fault);
  run = runInProcess({fixture.compressed, "-split", "-noverify"});
  resetFileCalls();
  EXPECT_EQ(252, run.status);
  const std::string end = "\"" + appearing.path + "\" would join the parts of this set; move it away first.\n";
  ASSERT_GE(run.output.size(), end.size()) << run.output;
  EXPECT_EQ(end, run.output.substr(run.output.size() - end.size())) << run.output;
  for (int part = 1; part <= 3; ++part) EXPECT_FALSE(fileExists(fixture.part(part))) << part;
  EXPECT_EQ(std::vector<std::string>{}, unfinishedOutputsIn(fixture.folder.root));
}

// An image of a whole number of parts would be split into a set whose last part is whole, as a
// set cut short looks: refused before anything is written, as a too short one is.
TEST(SplitOutput, RefusesAnImageWhosePartsWouldNotReadBack) {
  ScratchFolder folder;
  ASSERT_TRUE(writeImageFile(folder.path("whole.wud"), {{RegionKind::random, 5000, 1, 0},
                                                       {RegionKind::zeros, (std::int64_t{1} << 31) - 5000, 0, 0}},
                             true));
  ASSERT_EQ(0, runTarnwick(folder.root, {"whole.wud", "-noverify"}).status);
  ASSERT_EQ(0, removePath(folder.path("whole.wud")));
  ProgramRun run = runTarnwick(folder.root, {"whole.qpk", "-split"});
  EXPECT_EQ(255, run.status);
  EXPECT_EQ("The option -split cannot split an image of 2147483648 bytes: its parts would not read back as one image.\n",
            run.output);
  EXPECT_FALSE(fileExists(folder.path("whole_part1.wud")));
  EXPECT_EQ(std::vector<std::string>{}, unfinishedOutputsIn(folder.root));

  // Expanded whole under a first part's name, it would read as that same set cut short.
  ASSERT_EQ(0, movePath(folder.path("whole.qpk"), folder.path("whole_part1.qpk")));
  run = runTarnwick(folder.root, {"whole_part1.qpk"});
  EXPECT_EQ(255, run.status);
  EXPECT_EQ("Mode: Decompress\nThe image cannot be expanded to \"whole_part1.wud\": a file of that name and size reads "
            "as a part set cut short.\n",
            run.output);
  EXPECT_EQ(TARNWICK_ERROR_INVALID_ARGUMENT, tarnwick_expand(folder.path("whole_part1.qpk").c_str(),
                                                             folder.path("Other_Part1.WUD").c_str(), nullptr, nullptr));
  EXPECT_FALSE(fileExists(folder.path("whole_part1.wud")));
  EXPECT_FALSE(fileExists(folder.path("Other_Part1.WUD")));
  EXPECT_EQ(std::vector<std::string>{}, unfinishedOutputsIn(folder.root));
}

// A failure after every part was written: each part this run created goes.
TEST(SplitOutput, FailureRemovesEveryPart) {
  SplitFixture fixture;
  resetFileCalls();
  armFileFault(FileFault{FileCall::sync, 2, EIO});  // the second part's sync
  ProgramRun run = runInProcess({fixture.compressed, "-split"});
  armFileFaults({});
  EXPECT_EQ(250, run.status);
  EXPECT_NE(std::string::npos, run.output.find("Conversion failed: cannot write the output: Input/output error\n"))
      << run.output;
  for (int part = 1; part <= 3; ++part) EXPECT_FALSE(fileExists(fixture.part(part))) << part;
}

}  // namespace
}  // namespace tarnwick::testing
