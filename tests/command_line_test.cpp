// The command line from outside: the built executable run in a scratch folder, its standard
// output compared byte for byte and its exit status as a shell sees it.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {
namespace {

// Drives the program through its arguments alone and judges it by what it prints, its exit status
// and the files it leaves. Each run gets its own scratch folder, filled before the start, so no
// run sees another's files. Two parameterised suites cover refused arguments and the derived
// output name; the single tests after them cover the option's spelling and outputs that exist
// already or cannot be created. The expected statuses fall into groups: 255 for bad arguments, 254
// for an input that cannot be opened, 253 for an unusable output place, 252 for an output name
// already taken.
const std::string kUsage =
    "Tarnwick 1.0.0\n"
    "Lossless compression and decompression for Wii U dumps.\n"
    "\n"
    "Usage:\n"
    "Tarnwick <game.wud/game.qpk> [-noverify]\n"
    "\n"
    "Parameters:\n"
    "-noverify       Skip the file validation step at the end\n";

// The cast is needed because a braced list refuses the narrowing from std::size_t to a signed
// 64-bit length. The seed is fixed at 7, so inputs differ only in their size.
Bytes rawImage(std::size_t size) { return renderImage({{RegionKind::random, static_cast<std::int64_t>(size), 7, 0}}); }

struct RejectionCase {
  const char* name;
  // Holds only what follows the program's name; an empty list is the run that prints the usage
  // text.
  std::vector<std::string> args;
  std::string expectedOutput;
  int expectedStatus;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failure would show the parameter as raw bytes.
void PrintTo(const RejectionCase& c, std::ostream* out) { *out << c.name; }

class Rejections : public ::testing::TestWithParam<RejectionCase> {};

TEST_P(Rejections, PrintTheirMessageAndCreateNothing) {
  ScratchFolder folder;
  // One byte less than a 32-byte header. No game.wud is made, so the cases that name it and still
  // expect 255 prove that options are checked before the input is opened.
  writeFile(folder.path("short.wud"), Bytes(31, 1));
  ProgramRun run = runTarnwick(folder.root, GetParam().args);
  EXPECT_EQ(GetParam().expectedOutput, run.output);
  EXPECT_EQ(GetParam().expectedStatus, run.status);
  // These are the names the outputs would get from game.wud and short.wud.
  EXPECT_FALSE(fileExists(folder.path("game.qpk")));
  EXPECT_FALSE(fileExists(folder.path("short.qpk")));
}

// The first argument is taken as the input whatever it looks like: in "-noverify game.wud" the
// second word is therefore the unknown option. Messages about two clashing options keep a fixed
// order and lower case, however the options were typed. The closing lambda makes the case name
// part of the test name, so names must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Rejections,
    ::testing::Values(
        RejectionCase{"Usage", {}, kUsage, 0},
        RejectionCase{"OptionBeforeInput", {"-noverify", "game.wud"}, "Unknown option: game.wud\n", 255},
        RejectionCase{"OnlyTheOption", {"-noverify"}, "Invalid input file\n", 255},
        RejectionCase{"UnknownOptionIsCheckedBeforeTheInput", {"game.wud", "-v"}, "Unknown option: -v\n", 255},
        RejectionCase{"UnknownAfterValidOption", {"game.wud", "-noverify", "-x"}, "Unknown option: -x\n", 255},
        RejectionCase{"MissingInput", {"game.wud"}, "Unable to open input file \"game.wud\"\n", 254},
        RejectionCase{"InputShorterThanAHeader", {"short.wud"}, "Unable to open input file \"short.wud\"\n", 254},
        RejectionCase{"InputIsAFolder", {"."}, "Unable to open input file \".\"\n", 254},
        RejectionCase{"JsonAlone", {"short.wud", "-json"}, "The option -json applies only with -info or -hash.\n", 255},
        RejectionCase{"InfoWithHash", {"game.wud", "-info", "-hash"},
                      "The options -info and -hash cannot be used together.\n", 255},
        RejectionCase{"InfoWithSplit", {"game.wud", "-split", "-INFO"},
                      "The options -info and -split cannot be used together.\n", 255},
        RejectionCase{"InfoWithOut", {"game.wud", "-info", "-out", "."},
                      "The options -info and -out cannot be used together.\n", 255},
        RejectionCase{"HashWithOut", {"game.wud", "-out", ".", "-hash"},
                      "The options -hash and -out cannot be used together.\n", 255},
        RejectionCase{"OutWithoutItsFolder", {"game.wud", "-out"}, "The option -out needs the folder after it.\n", 255},
        RejectionCase{"OutIntoAFile", {"short.wud", "-out", "short.wud"},
                      "Output folder \"short.wud\" is not an existing folder.\n", 253},
        RejectionCase{"OptionsAfterOutAreChecked", {"game.wud", "-out", ".", "-x"}, "Unknown option: -x\n", 255}),
    [](const auto& info) { return std::string(info.param.name); });

struct NamingCase {
  const char* name;
  std::string input;
  std::string expectedOutput;
  // Needed where the spelling given to the program cannot simply be joined to the folder: "C:game"
  // is the file "game" in the scratch folder.
  std::string inputFile = "";   // where the input lies below the folder, when input is not that
  std::string outputFile = "";  // likewise for the output
};
void PrintTo(const NamingCase& c, std::ostream* out) { *out << c.name; }

class OutputNaming : public ::testing::TestWithParam<NamingCase> {};

// Only the last path component's extension is replaced, so the output lands beside the
// input whatever dots its folders carry.
TEST_P(OutputNaming, ReplacesTheExtensionOfTheLastComponentOnly) {
  ScratchFolder folder;
  // The parent has to exist before sub.x can be made in it.
  ASSERT_EQ(0, makeFolder(folder.path("dumps.v2")));
  ASSERT_EQ(0, makeFolder(folder.path("dumps.v2/sub.x")));
  const NamingCase& c = GetParam();
  writeFile(folder.path(c.inputFile.empty() ? c.input : c.inputFile), rawImage(100));
  ProgramRun run = runTarnwick(folder.root, {GetParam().input, "-noverify"});
  EXPECT_EQ(0, run.status) << run.output;
  // Searches for a part, as the run prints more than this. The line break at the end keeps a
  // longer output name from matching.
  EXPECT_NE(std::string::npos,
            run.output.find("Input:\n" + GetParam().input + "\nOutput:\n" + GetParam().expectedOutput + "\n"))
      << run.output;
  EXPECT_TRUE(fileExists(folder.path(c.outputFile.empty() ? c.expectedOutput : c.outputFile)));
}

// "game.v1.iso" loses only ".iso", and "dumps.v2/game" gains an extension because its only dot
// belongs to the folder. The bytes c3 a4 are one UTF-8 letter, which must come back unchanged in
// the printed name.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, OutputNaming,
    ::testing::Values(NamingCase{"Extension", "game.wud", "game.qpk"},
                      NamingCase{"NoExtension", "game", "game.qpk"},
                      NamingCase{"DotInFolderOnly", "dumps.v2/game", "dumps.v2/game.qpk"},
                      NamingCase{"DotSlashPrefix", "./game", "./game.qpk"},
                      NamingCase{"TwoDots", "game.v1.iso", "game.v1.qpk"},
                      NamingCase{"SpacesAndNonAscii", "Zelda spiel \xc3\xa4.wud", "Zelda spiel \xc3\xa4.qpk"}),
    [](const auto& info) { return std::string(info.param.name); });

#ifdef _WIN32
// Windows paths: backslashes, both separators at once, and a drive prefix with a relative
// name (the current folder of drive C: is the test's folder).
INSTANTIATE_TEST_SUITE_P(
    Windows, OutputNaming,
    ::testing::Values(NamingCase{"Backslash", "dumps.v2\\game", "dumps.v2\\game.qpk", "dumps.v2/game", "dumps.v2/game.qpk"},
                      NamingCase{"BackslashAndExtension", "dumps.v2\\game.wud", "dumps.v2\\game.qpk", "dumps.v2/game.wud",
                                 "dumps.v2/game.qpk"},
                      NamingCase{"MixedSeparators", "dumps.v2/sub.x\\game", "dumps.v2/sub.x\\game.qpk", "dumps.v2/sub.x/game",
                                 "dumps.v2/sub.x/game.qpk"},
                      NamingCase{"DrivePrefix", "C:game", "C:game.qpk", "game", "game.qpk"}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

TEST(CommandLine, OptionIsAcceptedInAnyCaseAndRepeated) {
  ScratchFolder folder;
  // 32 bytes is the smallest size accepted, one more than the refused short.wud.
  writeFile(folder.path("game.wud"), rawImage(32));
  ProgramRun run = runTarnwick(folder.root, {"game.wud", "-noverify", "-NOVERIFY", "-NoVerify"});
  EXPECT_EQ(0, run.status);
  // This text stands for the verification step. If the program's wording changes, change it here
  // too, or the check passes without proving anything.
  EXPECT_EQ(std::string::npos, run.output.find("Checking for errors")) << run.output;
}

// An existing entry at the output name is never replaced, followed or touched, whatever it
// is; the mode line still comes first.
TEST(CommandLine, RefusesAnyExistingEntryAtTheOutputName) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below can capture nothing and get the folder as an
    // argument. A failed ASSERT in them leaves only the lambda, not the test.
    void (*make)(const std::string& path, const std::string& folder);
  };
  const Case cases[] = {
      {"file", [](const std::string& path, const std::string&) { writeFile(path, Bytes{'k', 'e', 'e', 'p'}); }},
      {"folder", [](const std::string& path, const std::string&) { ASSERT_EQ(0, makeFolder(path)); }},
#ifndef _WIN32  // symbolic links need rights on Windows that a test run does not have
      {"dangling link",
       [](const std::string& path, const std::string& folder) {
         // The target is never created, so the link itself exists while the file it names does
         // not.
         ASSERT_EQ(0, ::symlink((folder + "/target").c_str(), path.c_str()));
       }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    writeFile(folder.path("game.wud"), rawImage(4096));
    c.make(folder.path("game.qpk"), folder.root);
    ProgramRun run = runTarnwick(folder.root, {"game.wud"});
    EXPECT_EQ("Mode: Compress\nOutput file \"game.qpk\" already exists.\n", run.output);
    EXPECT_EQ(252, run.status);
    // Matters for the link: creating the output through it would have made this file.
    EXPECT_FALSE(fileExists(folder.path("target")));
  }
}

// The mode follows from the content, not the name: a compressed input is decompressed, and its
// output name ends in .wud, here the input itself.
TEST(CommandLine, CompressedInputNamedWudFindsItselfAsOutput) {
  ScratchFolder folder;
  CraftedImage image;
  image.uncompressedSize = 100;
  // An image of 100 bytes still takes one whole stored block of 32768.
  image.storedBlocks = {numberedBlock(0, 32768)};
  Bytes file = buildCompressedImage(image);
  writeFile(folder.path("game.wud"), file);
  ProgramRun run = runTarnwick(folder.root, {"game.wud"});
  EXPECT_EQ("Mode: Decompress\nOutput file \"game.wud\" already exists.\n", run.output);
  EXPECT_EQ(252, run.status);
  EXPECT_EQ(file, readFile(folder.path("game.wud")));
}

// An input whose name is as long as a name may be: the derived name is too long to create.
TEST(CommandLine, OutputThatCannotBeCreated) {
  ScratchFolder folder;
  // With no extension to replace, ".qpk" is added to the 255 characters and makes 259.
  std::string input(255, 'a');
  writeFile(folder.path(input), rawImage(64));
  ProgramRun run = runTarnwick(folder.root, {input});
  EXPECT_EQ("Mode: Compress\nUnable to create output file\n", run.output);
  EXPECT_EQ(253, run.status);
}

}  // namespace
}  // namespace tarnwick::testing
