// What an image is (-info), the same facts and the hashes as JSON (-json), and outputs put
// into another folder (-out).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {
namespace {

// The counts expected of -info rest on this being the tool's own block size, which the tests read
// back as 32768.
constexpr std::int64_t kBlock = 32768;

// Nine blocks: three distinct, four of zeros, then the first two again, and a short tail of
// 100 bytes: 10 logical blocks, 5 stored (the three, the block of zeros and the tail).
ImageLayout knownLayout() {
  // The third region repeats the first two blocks because it uses the same seed, 1. Another seed
  // there would make two more distinct blocks and raise the stored count from 5 to 7.
  return {{RegionKind::random, 3 * kBlock, 1, 0}, {RegionKind::zeros, 4 * kBlock, 0, 0},
          {RegionKind::random, 2 * kBlock, 1, 0}, {RegionKind::random, 100, 1, 0}};
}

// A printf format: recordText fills its three places in the order CRC32, MD5, SHA1. The heading
// line matters as well as the hash lines, since the tool looks for the hashes under "Hashes for
// ...:".
const char* kRecord =
    "Dumper 1.0\n\nHashes for game.wud:\nCRC32: %s\nMD5: %s\nSHA1: %s\n";

std::string recordText(const std::string& crc32, const std::string& md5, const std::string& sha1) {
  // The hashes take 8 + 32 + 40 characters and the labels a few dozen more, so the text fits;
  // snprintf would cut a longer one short.
  char text[512];
  std::snprintf(text, sizeof text, kRecord, crc32.c_str(), md5.c_str(), sha1.c_str());
  return text;
}

void writeText(const std::string& path, const std::string& text) { writeFile(path, Bytes(text.begin(), text.end())); }

// Makes one image in two shapes, a .qpk and a raw part set with a record, and asks for the facts
// of each first as text and then as JSON.
TEST(Info, TellsWhatAnImageIs) {
  ScratchFolder folder;
  ASSERT_TRUE(writeImageFile(folder.path("game.wud"), knownLayout(), false));
  ASSERT_EQ(0, runTarnwick(folder.root, {"game.wud", "-noverify"}).status);
  // 9 * 32768 + 100 = 295012 bytes. The compressed size is measured instead of written down, so
  // the test does not depend on how well the blocks pack.
  const std::int64_t logical = 9 * kBlock + 100;
  const std::int64_t qpkSize = fileLength(folder.path("game.qpk"));
  ASSERT_EQ(0, makeFolder(folder.path("set")));
  Bytes raw = readFile(folder.path("game.wud"));
  // The parts hold 163840 and 131172 bytes, which add up to the logical size again. The record
  // beside them is named after the stem, game.txt, without the _part1.
  writeFile(folder.path("set/game_part1.wud"), Bytes(raw.begin(), raw.begin() + 5 * kBlock));
  writeFile(folder.path("set/game_part2.wud"), Bytes(raw.begin() + 5 * kBlock, raw.end()));
  // The SHA1 is given in small letters on purpose: both forms of the output must show it in
  // capitals.
  writeText(folder.path("set/game.txt"), recordText("0123ABCD", std::string(32, 'A'), std::string(40, 'b')));

  // Tenths of a percent, cut off and not rounded. If the .qpk had 170000 bytes, 125012 * 1000 /
  // 295012 would give 423, printed as 42.3%.
  const long long saving = (logical - qpkSize) * 1000 / logical;
  const std::string savingText = std::to_string(saving / 10) + "." + std::to_string(saving % 10) + "%";
  struct Case {
    std::string input;
    std::string expected;
  };
  // Zero blocks are counted as they lie in the image, so there are 4 of them although they share
  // one stored block. A raw part set has no block or saving lines, and its file size is the sum of
  // its parts.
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

  // The same facts as the text form, with sizes and counts as numbers; the "none" of the text
  // becomes null.
  ProgramRun json = runTarnwick(folder.root, {"game.qpk", "-info", "-json"});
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

  // The two options come in the other order here, which must make no difference.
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
  // A folder under the record's name exists but cannot be read as a file, which brings about the
  // read failure without relying on permissions.
  ASSERT_EQ(0, makeFolder(folder.path("game.txt")));
  ProgramRun run = runTarnwick(folder.root, {"game.wud", "-info"});
  EXPECT_EQ(250, run.status);
  // The message must open the output, so no facts are printed before it. What follows the colon is
  // left open.
  EXPECT_EQ(0u, run.output.find("Unable to read \"game.txt\": ")) << run.output;
  ASSERT_EQ(0, removePath(folder.path("game.txt")));
  writeText(folder.path("game.txt"), "nothing of use\n");
  run = runTarnwick(folder.root, {"game.wud", "-info"});
  EXPECT_EQ(0, run.status);
  EXPECT_NE(std::string::npos, run.output.find("Record: none (\"game.txt\" holds no CRC32, MD5 and SHA1 lines)\n"));
}

// The hashes of the first run, made with no record present, go into the records for the later
// ones. The test therefore shows that the tool agrees with itself and compares properly, not that
// the algorithms are right.
TEST(HashJson, GivesTheHashesAndTheVerdictAsJsonAlone) {
  ScratchFolder folder;
  ASSERT_TRUE(writeImageFile(folder.path("game.wud"), knownLayout(), false));
  ProgramRun run = runTarnwick(folder.root, {"game.wud", "-hash", "-json"});
  ASSERT_EQ(0, run.status) << run.output;
  nlohmann::json hashes = nlohmann::json::parse(run.output);  // nothing but the object
  EXPECT_TRUE(hashes["record"].is_null());
  const std::string crc32 = hashes["crc32"];
  const std::string md5 = hashes["md5"];
  const std::string sha1 = hashes["sha1"];
  // Eight hex digits for 32 bits, so leading zeros have to be kept.
  EXPECT_EQ(8u, crc32.size());

  struct Case {
    std::string record;
    const char* verdict;
    int status;
  };
  // One wrong hash of the three is enough for "differ". The exit status then becomes 249, but the
  // output is still a JSON object.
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
  EXPECT_EQ(254, run.status);
  EXPECT_EQ("Unable to open input file \"missing.wud\"\n", run.output);
}

TEST(OutputFolder, OutputsGoIntoTheFolderGivenAndNothingBesideTheInput) {
  ScratchFolder folder;
  ASSERT_EQ(0, makeFolder(folder.path("card")));
  ASSERT_EQ(0, makeFolder(folder.path("disk")));
  ASSERT_TRUE(writeImageFile(folder.path("card/game.wud"), knownLayout(), false));
  ProgramRun run = runTarnwick(folder.root, {"card/game.wud", "-out", "disk"});
  ASSERT_EQ(0, run.status) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Output:\ndisk/game.qpk\n")) << run.output;
  EXPECT_FALSE(fileExists(folder.path("card/game.qpk")));

  // Back again, into parts, into a folder given with its separator.
  run = runTarnwick(folder.root, {"disk/game.qpk", "-split", "-out", "card/"});
  ASSERT_EQ(0, run.status) << run.output;
  EXPECT_EQ(readFile(folder.path("card/game.wud")), readFile(folder.path("card/game_part1.wud")));
  EXPECT_FALSE(fileExists(folder.path("disk/game_part1.wud")));

  // An output that exists in the folder is never replaced.
  run = runTarnwick(folder.root, {"card/game.wud", "-out", "disk"});
  EXPECT_EQ(252, run.status);
  EXPECT_EQ("Mode: Compress\nOutput file \"disk/game.qpk\" already exists.\n", run.output);
}

// The record beside the input, checked while converting: against the bytes read when
// compressing, the bytes written when expanding, after the run's last line.
TEST(RecordWhileConverting, TheVerdictFollowsTheRunsLastLine) {
  ScratchFolder folder;
  ASSERT_TRUE(writeImageFile(folder.path("game.wud"), knownLayout(), false));
  nlohmann::json hashes = nlohmann::json::parse(runTarnwick(folder.root, {"game.wud", "-hash", "-json"}).output);
  const std::string good = recordText(hashes["crc32"], hashes["md5"], hashes["sha1"]);
  // Only the SHA1 is wrong, so the message below has to name SHA1 and neither of the others.
  const std::string bad = recordText(hashes["crc32"], hashes["md5"], std::string(40, 'F'));
  struct Case {
    const char* name;
    std::string record;   // written as game.txt beside the input; "" for a folder of that name
    std::vector<std::string> args;
    std::string lastLines;
    int status;
    bool outputKept;
  };
  const std::string validated = "Validation successful. No errors detected.\n";
  // A record that differs gives 249 but keeps the output, since the file holds the dump
  // faithfully. One without hashes is passed over with status 0. One that cannot be read stops the
  // run before it converts, with 250 and no output; its empty lastLines selects the check on the
  // start of the text.
  for (const Case& c : {
           Case{"compress, match", good, {"game.wud"}, validated + "Hashes match \"game.txt\".\n", 0, true},
           Case{"compress unverified, differ", bad, {"game.wud", "-noverify"},
                "done\nHashes differ from \"game.txt\": SHA1; \"game.qpk\" is kept: it holds the dump as it is.\n",
                249, true},
           Case{"no hashes in it", "a note\n", {"game.wud"},
                validated + "Ignoring \"game.txt\": it holds no CRC32, MD5 and SHA1 lines under \"Hashes for ...:\"\n", 0,
                true},
           Case{"cannot be read", "", {"game.wud"}, "", 250, false},
       }) {
    SCOPED_TRACE(c.name);
    if (c.record.empty()) {
      ASSERT_EQ(0, makeFolder(folder.path("game.txt")));
    } else {
      writeText(folder.path("game.txt"), c.record);
    }
    ProgramRun run = runTarnwick(folder.root, c.args);
    EXPECT_EQ(c.status, run.status) << run.output;
    if (c.lastLines.empty()) {
      EXPECT_EQ(0u, run.output.find("Mode: Compress\nUnable to read \"game.txt\": ")) << run.output;
    } else {
      ASSERT_GE(run.output.size(), c.lastLines.size());
      EXPECT_EQ(c.lastLines, run.output.substr(run.output.size() - c.lastLines.size()));
    }
    EXPECT_EQ(c.outputKept, fileExists(folder.path("game.qpk")));
    // Each case needs both names free: a .qpk left behind would end the next run with "already
    // exists", and a leftover record would decide its verdict. In the last case there is no .qpk
    // to remove, so the results are not checked.
    removePath(folder.path("game.qpk"));
    removePath(folder.path("game.txt"));
  }

  // Expanding: the bytes written, checked against the record beside the .qpk; a part set's
  // record is its stem's.
  ASSERT_EQ(0, runTarnwick(folder.root, {"game.wud", "-noverify"}).status);
  ASSERT_EQ(0, makeFolder(folder.path("back")));
  // Moved away from the raw image so that the record found is the one in back/, and so that the
  // name game.qpk is free again for the last run of this test.
  ASSERT_EQ(0, movePath(folder.path("game.qpk"), folder.path("back/game.qpk")));
  writeText(folder.path("back/game.txt"), good);
  ProgramRun run = runTarnwick(folder.root, {"back/game.qpk", "-split"});
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_NE(std::string::npos, run.output.find(validated + "Hashes match \"back/game.txt\".\n")) << run.output;
  ASSERT_EQ(0, makeFolder(folder.path("set")));
  Bytes raw = readFile(folder.path("game.wud"));
  writeFile(folder.path("set/game_part1.wud"), Bytes(raw.begin(), raw.begin() + 5 * kBlock));
  writeFile(folder.path("set/game_part2.wud"), Bytes(raw.begin() + 5 * kBlock, raw.end()));
  writeText(folder.path("set/game.txt"), good);
  // The record is looked for beside the input, not in the folder given by -out. It was made from
  // the whole image, so a match shows that the hashes run across both parts as one stream.
  run = runTarnwick(folder.root, {"set/game_part1.wud", "-out", "."});
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_NE(std::string::npos, run.output.find(validated + "Hashes match \"set/game.txt\".\n")) << run.output;
}

// -record: a compression that finds no record writes one beside its output from the hashes of
// the same read, never replacing a file, and later runs check against it.
TEST(RecordWhileConverting, ARecordIsWrittenWhereThereIsNone) {
  ScratchFolder folder;
  ASSERT_EQ(0, makeFolder(folder.path("disk")));
  ASSERT_TRUE(writeImageFile(folder.path("game.wud"), knownLayout(), false));
  ProgramRun run = runTarnwick(folder.root, {"game.wud", "-record", "-out", "disk"});
  ASSERT_EQ(0, run.status) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("Hashes written to \"disk/game.txt\".\n")) << run.output;
  // The record was made from the raw bytes read while compressing, so a match here means that
  // -hash on a .qpk hashes the image it holds and not the compressed file.
  run = runTarnwick(folder.root, {"disk/game.qpk", "-hash"});
  EXPECT_EQ(0, run.status);
  EXPECT_NE(std::string::npos, run.output.find("Hashes match \"disk/game.txt\".\n")) << run.output;

  // The record's name is taken: nothing is done. Expanding: refused.
  ASSERT_EQ(0, removePath(folder.path("disk/game.qpk")));
  run = runTarnwick(folder.root, {"game.wud", "-record", "-out", "disk"});
  EXPECT_EQ(252, run.status);
  EXPECT_EQ("Mode: Compress\nOutput file \"disk/game.txt\" already exists.\n", run.output);
  EXPECT_FALSE(fileExists(folder.path("disk/game.qpk")));
  ASSERT_EQ(0, runTarnwick(folder.root, {"game.wud", "-noverify"}).status);
  // disk/game.txt still exists, yet the status is 255 and not 252: the misused option is reported
  // ahead of the taken name.
  run = runTarnwick(folder.root, {"game.qpk", "-record", "-out", "disk"});
  EXPECT_EQ(255, run.status);
  EXPECT_EQ("The option -record applies only when compressing a raw image.\n", run.output);
}

}  // namespace
}  // namespace tarnwick::testing
