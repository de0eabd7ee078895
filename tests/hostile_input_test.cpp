// Inputs users really feed the tool: damaged and foreign files, odd paths, things that are
// no files at all. Each gets the system's message and status, never a crash or a hang, and
// no run that fails leaves an output behind.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "image/compressed_format.h"
#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {
namespace {

constexpr std::int64_t kBlock = 32768;

struct HostileCase {
  std::string name;
  Bytes file;
  int expectedStatus;
  std::string expectedMessage;  // must appear in the output
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

const char* kOpenFailure = "Unable to open input file";
const char* kReadFailure = "Conversion failed: cannot read the input: it is truncated or damaged";
const char* kVerifyOpenFailure = "Failed to open \"game.wud\"";

Bytes headerWithMap(std::uint32_t sectorSize, std::int64_t size, std::size_t mapEntries) {
  Bytes file(kHeaderSize + 4 * mapEntries, 0);
  encodeCompressedHeader(CompressedHeader{sectorSize, size}, file.data());
  return file;
}

// One valid image written by hand: three logical blocks and a short tail, two stored blocks.
CraftedImage validImage() {
  CraftedImage image;
  image.uncompressedSize = 3 * kBlock + 100;
  image.sectorMap = {0, 1, 0, 1};
  image.storedBlocks = {numberedBlock(0, 32768), numberedBlock(1, 32768)};
  return image;
}

std::vector<HostileCase> hostileCases() {
  std::vector<HostileCase> cases;
  Bytes valid = buildCompressedImage(validImage());
  const std::int64_t length = static_cast<std::int64_t>(valid.size());
  // Cut at every structural boundary: inside the header, inside the map, in the gap, at and
  // inside the stored blocks.
  struct Cut {
    const char* where;
    std::int64_t at;
    int status;
    const char* message;
  };
  const Cut cuts[] = {
      {"Empty", 0, 254, kOpenFailure},
      {"InsideHeader", 20, 254, kOpenFailure},
      {"HeaderOnly", 32, 254, kOpenFailure},
      {"InsideMap", 38, 254, kOpenFailure},
      {"MapOnly", 48, 250, kReadFailure},
      {"InsideGap", 1000, 250, kReadFailure},
      {"AtData", kBlock, 250, kReadFailure},
      {"InsideFirstStoredBlock", kBlock + 5000, 250, kReadFailure},
      {"BetweenStoredBlocks", 2 * kBlock, 250, kReadFailure},
      {"LastByteMissing", length - 1, 250, kReadFailure},
  };
  for (const Cut& cut : cuts) {
    cases.push_back({std::string("Cut") + cut.where, Bytes(valid.begin(), valid.begin() + cut.at), cut.status, cut.message});
  }
  cases.push_back({"Complete", valid, 0, "Validation successful. No errors detected."});

  CraftedImage pastEnd = validImage();
  pastEnd.sectorMap[2] = 2;  // one past the last stored block
  cases.push_back({"MapEntryOnePastTheEnd", buildCompressedImage(pastEnd), 250, kReadFailure});
  pastEnd.sectorMap[2] = 0xFFFFFFFFu;
  cases.push_back({"MapEntryLargest", buildCompressedImage(pastEnd), 250, kReadFailure});

  cases.push_back({"BlockSize255", headerWithMap(255, 1000, 4), 254, kOpenFailure});
  cases.push_back({"BlockSize2To28", headerWithMap(0x10000000, 1000, 1), 254, kOpenFailure});
  // The largest block size opens, but its one stored block is nowhere in the file.
  cases.push_back({"BlockSizeLargestAccepted", headerWithMap(0x0FFFFFFF, 1000, 1), 250, kReadFailure});
  cases.push_back({"NegativeSize", headerWithMap(32768, -32768, 4), 254, kOpenFailure});
  cases.push_back({"BlockCountOver32Bits", headerWithMap(256, std::int64_t{1} << 40, 16), 254, kOpenFailure});

  CraftedImage small;
  small.sectorSize = 256;
  small.sectorMap = {0};
  small.storedBlocks = {numberedBlock(3, 256)};
  for (std::int64_t size : {0, 31}) {
    small.uncompressedSize = size;
    cases.push_back({"Size" + std::to_string(size), buildCompressedImage(small), 251, kVerifyOpenFailure});
  }
  small.uncompressedSize = 32;
  cases.push_back({"Size32", buildCompressedImage(small), 0, "Validation successful. No errors detected."});
  return cases;
}

class HostileInputs : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileInputs, GetTheirMessageAndKeepNothingOnFailure) {
  const HostileCase& c = GetParam();
  ScratchFolder folder;
  writeFile(folder.path("game.qpk"), c.file);
  ProgramRun run = runTarnwick(folder.root, {"game.qpk"});
  EXPECT_EQ(c.expectedStatus, run.status) << run.output;
  EXPECT_NE(std::string::npos, run.output.find(c.expectedMessage)) << run.output;
  EXPECT_EQ(c.expectedStatus == 0, fileExists(folder.path("game.wud")));
  EXPECT_EQ(c.file, readFile(folder.path("game.qpk")));
}

INSTANTIATE_TEST_SUITE_P(Files, HostileInputs, ::testing::ValuesIn(hostileCases()),
                         [](const auto& info) { return info.param.name; });

// Things at the input path that are no image files: refused at once, nothing created.
TEST(HostileInputs, NonFilesAreRefusedWithoutBlocking) {
  ScratchFolder folder;
  ASSERT_EQ(0, makeFolder(folder.path("folder.wud")));
#ifndef _WIN32
  ASSERT_EQ(0, ::mkfifo(folder.path("fifo.wud").c_str(), 0644));
  const std::vector<std::string> inputs = {folder.path("folder.wud"), folder.path("fifo.wud"), "/dev/zero"};
#else  // no FIFOs; the reserved device names stand for the character devices
  const std::vector<std::string> inputs = {folder.path("folder.wud"), "NUL", "CON"};
#endif
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    ProgramRun run = runTarnwick(folder.root, {input});
    EXPECT_EQ("Unable to open input file \"" + input + "\"\n", run.output);
    EXPECT_EQ(254, run.status);
  }
  EXPECT_FALSE(fileExists(folder.path("folder.qpk")));
  EXPECT_FALSE(fileExists(folder.path("fifo.qpk")));
}

// Paths are used as given: spaces, a '-' that starts a folder name but not the argument,
// names outside ASCII.
TEST(HostileInputs, UnusualPathsConvert) {
  for (std::string input : {"my game (EUR).wud", "./-x/game.wud", "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.wud"}) {
    SCOPED_TRACE(input);
    ScratchFolder folder;
    ASSERT_EQ(0, makeFolder(folder.path("-x")));
    Bytes raw = renderImage({{RegionKind::random, 3 * kBlock + 7, 11, 0}});
    writeFile(folder.path(input), raw);
    ProgramRun run = runTarnwick(folder.root, {input});
    EXPECT_EQ(0, run.status) << run.output;
    std::string output = input.substr(0, input.size() - 4) + ".qpk";
    EXPECT_NE(std::string::npos, run.output.find("Output:\n" + output + "\n"));
    EXPECT_TRUE(fileExists(folder.path(output)));
    EXPECT_EQ(raw, readFile(folder.path(input)));
  }
}

}  // namespace
}  // namespace tarnwick::testing
