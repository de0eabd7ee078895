// What an image is (-info), and the same facts and the hashes as JSON (-json).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

#include "tarnwick/tarnwick.h"
#include "tests/known_image.h"
#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {
namespace {

// One converted image, and the same bytes cut into two parts, feed the text form of -info first
// and its JSON form afterwards. The conversion leaves game.wud in place, so the parts can be cut
// from it later.
TEST(Info, TellsWhatAnImageIs) {
  ScratchFolder folder;
  ASSERT_TRUE(writeImageFile(folder.path("game.wud"), knownLayout(), false));
  ASSERT_EQ(0, runTarnwick(folder.root, {"game.wud", "-noverify"}).status);
  // The layout's regions add up to 3 + 4 + 2 whole blocks and a tail of 100 bytes: 9 * 32768 + 100
  // = 295012. The tail counts as a block of its own, hence the 10 blocks expected below.
  const std::int64_t logical = 9 * kBlock + 100;
  const std::int64_t qpkSize = fileLength(folder.path("game.qpk"));
  ASSERT_EQ(0, makeFolder(folder.path("set")));
  Bytes raw = readFile(folder.path("game.wud"));
  // The cut falls on a block boundary inside the run of zeros, giving parts of 163840 and 131172
  // bytes. Together they must make up the logical size again, which is also the file size expected
  // for the set.
  writeFile(folder.path("set/game_part1.wud"), Bytes(raw.begin(), raw.begin() + 5 * kBlock));
  writeFile(folder.path("set/game_part2.wud"), Bytes(raw.begin() + 5 * kBlock, raw.end()));
  // The record goes into the set's own folder under the name without "_part1", so game.qpk one
  // folder up still reports no record. The SHA1 is written in small letters and expected back in
  // capitals.
  writeText(folder.path("set/game.txt"), recordText("0123ABCD", std::string(32, 'A'), std::string(40, 'b')));

  // Tenths of a percent in whole numbers, rounded down: a saving of 437 is printed as "43.7%".
  // Multiplying before dividing keeps the digits that the division would otherwise drop.
  const long long saving = (logical - qpkSize) * 1000 / logical;
  const std::string savingText = std::to_string(saving / 10) + "." + std::to_string(saving % 10) + "%";
  struct Case {
    std::string input;
    std::string expected;
  };
  // The whole output is compared, so a line added, dropped or moved in -info must be changed here
  // too. The part set is expected to have no block lines and no saving, as those belong to the
  // qpk.
  for (const Case& c : {Case{"game.qpk", "Path: game.qpk\nKind: qpk\nLogical size: " + std::to_string(logical) +
                                             "\nFile size: " + std::to_string(qpkSize) +
                                             "\nBlock size: 32768\nBlocks: 10\nStored blocks: 5\nZero blocks: 4\n"
                                             "Saving: " + savingText + "\nParts: 1\nPart: game.qpk\nRecord: none\n"},
                        Case{"set/game_part1.wud",
                             "Path: set/game_part1.wud\nKind: part set\nLogical size: " + std::to_string(logical) +
                                 "\nFile size: " + std::to_string(logical) +
                                 "\nParts: 2\nPart: set/game_part1.wud\nPart: set/game_part2.wud\n"
                                 "Record: set/game.txt\nRecord CRC32: 0123ABCD\nRecord MD5: " + std::string(32, 'A') +
                                 "\nRecord SHA1: " + std::string(40, 'B') + "\n"}}) {
    SCOPED_TRACE(c.input);
    ProgramRun run = runTarnwick(folder.root, {c.input, "-info"});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(c.expected, run.output);
  }

  ProgramRun json = runTarnwick(folder.root, {"game.qpk", "-info", "-json"});
  // Parsing throws on text that is not JSON, so a failed run stops here and shows its output
  // instead.
  ASSERT_EQ(0, json.status) << json.output;
  nlohmann::json facts = nlohmann::json::parse(json.output);
  EXPECT_EQ("qpk", facts["kind"]);
  EXPECT_EQ(logical, facts["logical_size"]);
  EXPECT_EQ(qpkSize, facts["file_size"]);
  EXPECT_EQ(32768, facts["block_size"]);
  EXPECT_EQ(10, facts["blocks"]);
  EXPECT_EQ(5, facts["stored_blocks"]);
  EXPECT_EQ(4, facts["zero_blocks"]);
  EXPECT_EQ(nlohmann::json::array({"game.qpk"}), facts["parts"]);
  EXPECT_TRUE(facts["record"].is_null());

  // The two options come in the other order than above, and must mean the same.
  json = runTarnwick(folder.root, {"set/game_part1.wud", "-json", "-info"});
  ASSERT_EQ(0, json.status) << json.output;
  facts = nlohmann::json::parse(json.output);
  EXPECT_EQ("part set", facts["kind"]);
  EXPECT_TRUE(facts["block_size"].is_null());
  EXPECT_EQ(2u, facts["parts"].size());
  EXPECT_EQ("0123ABCD", facts["record"]["crc32"]);
  EXPECT_EQ(std::string(40, 'B'), facts["record"]["sha1"]);
}

TEST(Info, ARecordThatCannotBeReadFailsAndOneWithoutHashesIsNamed) {
  ScratchFolder folder;
  ASSERT_TRUE(writeImageFile(folder.path("game.wud"), knownLayout(), false));
  // A folder under the record's name is there to be found but cannot be read as a file, which
  // brings about the read failure without touching permissions.
  ASSERT_EQ(0, makeFolder(folder.path("game.txt")));
  ProgramRun run = runTarnwick(folder.root, {"game.wud", "-info"});
  EXPECT_EQ(250, run.status);
  // Position 0 means the output starts with this message. The reason after the colon is left open,
  // as its wording depends on the system.
  EXPECT_EQ(0u, run.output.find("Unable to read \"game.txt\": ")) << run.output;
  // The folder has to go first, since a file cannot be written under a name that a folder holds.
  ASSERT_EQ(0, removePath(folder.path("game.txt")));
  writeText(folder.path("game.txt"), "nothing of use\n");
  run = runTarnwick(folder.root, {"game.wud", "-info"});
  EXPECT_EQ(0, run.status);
  EXPECT_NE(std::string::npos, run.output.find("Record: none (\"game.txt\" holds no CRC32, MD5 and SHA1 lines)\n"));
}

TEST(HashJson, GivesTheHashesAndTheVerdictAsJsonAlone) {
  ScratchFolder folder;
  ASSERT_TRUE(writeImageFile(folder.path("game.wud"), knownLayout(), false));
  // This first run has no record beside the image. The hashes it gives are then used to build the
  // records of the cases below, so no hash value is fixed in the test.
  ProgramRun run = runTarnwick(folder.root, {"game.wud", "-hash", "-json"});
  ASSERT_EQ(0, run.status) << run.output;
  nlohmann::json hashes = nlohmann::json::parse(run.output);  // nothing but the object
  EXPECT_TRUE(hashes["record"].is_null());
  const std::string crc32 = hashes["crc32"];
  const std::string md5 = hashes["md5"];
  const std::string sha1 = hashes["sha1"];
  EXPECT_EQ(8u, crc32.size());

  struct Case {
    std::string record;
    const char* verdict;
    int status;
  };
  // The second record has just its MD5 changed while CRC32 and SHA1 still match, so one wrong hash
  // is enough for "differ". That verdict has its own status, 249, and still comes as JSON.
  for (const Case& c : {Case{recordText(crc32, md5, sha1), "match", 0},
                        Case{recordText(crc32, std::string(32, '0'), sha1), "differ", 249}}) {
    SCOPED_TRACE(c.verdict);
    writeText(folder.path("game.txt"), c.record);
    run = runTarnwick(folder.root, {"game.wud", "-json", "-hash"});
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(c.verdict, nlohmann::json::parse(run.output)["record"]);
  }
  // A failure keeps the tool's words.
  run = runTarnwick(folder.root, {"missing.wud", "-hash", "-json"});
  // Even with -json the error is plain text, so a caller has to look at the status before parsing.
  EXPECT_EQ(254, run.status);
  EXPECT_EQ("Unable to open input file \"missing.wud\"\n", run.output);
}

#ifndef _WIN32
// A path is bytes: one that is not UTF-8 still gives valid JSON, its bytes kept beside it.
TEST(HashJson, APathThatIsNotUtf8GivesValidJson) {
  ScratchFolder folder;
  // The byte FF occurs nowhere in valid UTF-8. The escape ends at the dot, which is not a hex
  // digit.
  const std::string name = "bad\xFF.wud";
  ASSERT_TRUE(writeImageFile(folder.path(name), knownLayout(), false));
  for (const char* option : {"-info", "-hash"}) {
    SCOPED_TRACE(option);
    ProgramRun run = runTarnwick(folder.root, {name, option, "-json"});
    ASSERT_EQ(0, run.status) << run.output;
    nlohmann::json object = nlohmann::json::parse(run.output);
    // EF BF BD is U+FFFD, the replacement character, standing in for the one bad byte. The hex
    // form keeps the real name: 62 61 64 is "bad", then FF, then 2E 77 75 64 for ".wud".
    EXPECT_EQ("bad\xEF\xBF\xBD.wud", object["path"]);
    EXPECT_EQ("626164FF2E777564", object["path_hex"]);
    if (std::string(option) == "-info") {
      EXPECT_EQ(nlohmann::json::array({"626164FF2E777564"}), object["parts_hex"]);
    }
  }
  // Plain UTF-8 paths get no second form.
  ASSERT_EQ(0, movePath(folder.path(name), folder.path("gut\xC3\xA9.wud")));
  nlohmann::json object = nlohmann::json::parse(runTarnwick(folder.root, {"gut\xC3\xA9.wud", "-info", "-json"}).output);
  EXPECT_EQ("gut\xC3\xA9.wud", object["path"]);
  EXPECT_FALSE(object.contains("path_hex"));
  EXPECT_FALSE(object.contains("parts_hex"));
}
#endif

// One rule for what an image holds, whoever asks: the tool's -info, its JSON and the library
// agree on a map with a gap in its stored blocks, and all three call damage what no reader can
// read (a map that points outside the file, a last stored block cut before the disc's end),
// never counting more stored blocks than the file holds; -hash reads exactly the others.
TEST(Info, TheToolAndTheLibraryCountBlocksByOneRule) {
  ScratchFolder folder;
  CraftedImage gap;
  gap.uncompressedSize = 4 * kBlock;
  // Four map entries name three different stored blocks (0, 1 and 3), so the count is 3 although
  // the file holds four.
  gap.sectorMap = {0, 1, 3, 1};  // stored block 2 is never used
  for (std::uint32_t k = 0; k < 4; ++k) gap.storedBlocks.push_back(numberedBlock(k, kBlock));
  writeFile(folder.path("gap.qpk"), buildCompressedImage(gap));
  CraftedImage damaged = gap;
  // Entry 4000 lies far beyond the four stored blocks. It marks the image as damaged and is not
  // counted, which leaves 0, 1 and 3.
  damaged.sectorMap = {0, 1, 3, 4000};
  writeFile(folder.path("damaged.qpk"), buildCompressedImage(damaged));
  // Another block size; the disc ends 100 bytes into its fourth block, whose stored block is
  // cut at the disc's end, or a byte before it.
  CraftedImage odd;
  odd.sectorSize = 32769;
  odd.uncompressedSize = 3 * 32769 + 100;
  for (std::uint32_t k = 0; k < 4; ++k) odd.storedBlocks.push_back(numberedBlock(k, 32769));
  // Built once uncut to learn its full length, from which the cut is measured.
  const auto oddLength = static_cast<std::int64_t>(buildCompressedImage(odd).size());
  // Of the last stored block the disc needs 100 bytes, so the other 32669 can go and all four
  // blocks still count. One byte less leaves 99, and the count drops to 3.
  odd.cutAt = oddLength - (32769 - 100);
  writeFile(folder.path("cut-at-the-end.qpk"), buildCompressedImage(odd));
  odd.cutAt -= 1;
  writeFile(folder.path("cut-before-the-end.qpk"), buildCompressedImage(odd));
  struct Case {
    const char* file;
    std::uint32_t storedBlocks;
    bool damaged;
  };
  for (const Case& c : {Case{"gap.qpk", 3, false}, Case{"damaged.qpk", 3, true}, Case{"cut-at-the-end.qpk", 4, false},
                        Case{"cut-before-the-end.qpk", 3, true}}) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(c.damaged ? 250 : 0, runTarnwick(folder.root, {c.file, "-hash"}).status);
    ProgramRun run = runTarnwick(folder.root, {c.file, "-info"});
    // Damage changes the status, yet the facts are still printed, as text and as JSON, so the
    // counts can be checked in both cases.
    EXPECT_EQ(c.damaged ? 250 : 0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Stored blocks: " + std::to_string(c.storedBlocks) + "\n")) << run.output;
    EXPECT_EQ(c.damaged, run.output.find("Damaged: the sector map points outside the file\n") != std::string::npos);
    run = runTarnwick(folder.root, {c.file, "-info", "-json"});
    EXPECT_EQ(c.damaged ? 250 : 0, run.status) << run.output;
    nlohmann::json object = nlohmann::json::parse(run.output);
    EXPECT_EQ(c.storedBlocks, object["stored_blocks"]);
    EXPECT_EQ(c.damaged, object["damaged"]);

    int error = 0;
    tarnwick_image* image = tarnwick_open(folder.path(c.file).c_str(), &error);
    // A damaged image still opens. Here tarnwick_info returns 0 for it, while tarnwick_get_facts
    // returns the damage error and fills in the record all the same.
    ASSERT_NE(nullptr, image) << tarnwick_strerror(error);
    tarnwick_image_info info{};
    EXPECT_EQ(0, tarnwick_info(image, &info));
    EXPECT_EQ(c.storedBlocks, info.stored_blocks);
    tarnwick_facts facts{};
    // The caller states the size of its record before the call, as this bounds what the library
    // writes into it.
    facts.size = sizeof facts;
    EXPECT_EQ(c.damaged ? TARNWICK_ERROR_DAMAGED : 0, tarnwick_get_facts(image, &facts));
    EXPECT_EQ(c.storedBlocks, facts.stored_blocks);
    EXPECT_EQ(c.damaged ? 1 : 0, facts.damaged);
    EXPECT_EQ(object["file_size"], facts.file_size);
    EXPECT_EQ(object["zero_blocks"], facts.zero_blocks);
    EXPECT_STREQ(folder.path(c.file).c_str(), tarnwick_part_path(image, 0));
    EXPECT_EQ(nullptr, tarnwick_part_path(image, 1));
    // A program built against a smaller record gets only what fits.
    tarnwick_facts older{};
    // The stated size ends just before file_size, so the -5 put there must survive the call, while
    // logical_size, which lies within the size, is filled in.
    older.size = offsetof(tarnwick_facts, file_size);
    older.file_size = -5;
    tarnwick_get_facts(image, &older);
    EXPECT_EQ(-5, older.file_size);
    EXPECT_EQ(info.logical_size, older.logical_size);
    EXPECT_EQ(0, tarnwick_close(image));
  }
}

}  // namespace
}  // namespace tarnwick::testing
