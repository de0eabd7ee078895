// Outputs put into another folder (-out), and the dump's record checked or written while
// converting (-record).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "tests/known_image.h"
#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {
namespace {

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
    removePath(folder.path("game.qpk"));
    removePath(folder.path("game.txt"));
  }

  // Expanding: the bytes written, checked against the record beside the .qpk; a part set's
  // record is its stem's.
  ASSERT_EQ(0, runTarnwick(folder.root, {"game.wud", "-noverify"}).status);
  ASSERT_EQ(0, makeFolder(folder.path("back")));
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
  run = runTarnwick(folder.root, {"game.qpk", "-record", "-out", "disk"});
  EXPECT_EQ(255, run.status);
  EXPECT_EQ("The option -record applies only when compressing a raw image.\n", run.output);
}

// Records as dumpers and copies of them are: any size, a byte-order mark, CRLF, UTF-16, a name
// in another letter case; two spellings of one record are refused, as for parts.
TEST(RecordWhileConverting, RecordsAreReadAsDumpersKeepThem) {
  ScratchFolder folder;
  ASSERT_TRUE(writeImageFile(folder.path("game.wud"), knownLayout(), false));
  nlohmann::json hashes = nlohmann::json::parse(runTarnwick(folder.root, {"game.wud", "-hash", "-json"}).output);
  const std::string good = recordText(hashes["crc32"], hashes["md5"], hashes["sha1"]);
  std::string wrongMd5 = recordText(hashes["crc32"], std::string(32, '0'), hashes["sha1"]);
  std::string crlf;
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string utf16 = "\xFF\xFE";
  for (char c : crlf) utf16 += std::string(1, c) + '\0';
  struct Case {
    const char* name;
    const char* file;
    std::string text;
    std::string verdict;
    int status;
  };
  const std::string match = "Hashes match \"game.txt\".\n";
  for (const Case& c : {
           Case{"larger than a mebibyte", "game.txt", wrongMd5 + std::string(2 << 20, '#'),
                "Hashes differ from \"game.txt\": MD5\n", 249},
           Case{"byte-order mark", "game.txt", "\xEF\xBB\xBF" + good, match, 0},
           Case{"CRLF", "game.txt", crlf, match, 0},
           Case{"UTF-16", "game.txt", utf16, match, 0},
           Case{"another letter case", "GAME.TXT", wrongMd5, "Hashes differ from \"GAME.TXT\": MD5\n", 249},
       }) {
    SCOPED_TRACE(c.name);
    writeText(folder.path(c.file), c.text);
    ProgramRun run = runTarnwick(folder.root, {"game.wud", "-hash"});
    EXPECT_EQ(c.status, run.status) << run.output;
    ASSERT_GE(run.output.size(), c.verdict.size()) << run.output;
    EXPECT_EQ(c.verdict, run.output.substr(run.output.size() - c.verdict.size()));
    ASSERT_EQ(0, removePath(folder.path(c.file)));
  }

  writeText(folder.path("game.txt"), good);
  ProgramRun run;
#ifndef _WIN32
  // Two spellings of one name (Windows has one file for both): which is the dumper's cannot be
  // told. Nothing is created.
  writeText(folder.path("Game.txt"), wrongMd5);
  const std::string refusal = "Records \"Game.txt\" and \"game.txt\" are the same record spelled two ways.\n";
  run = runTarnwick(folder.root, {"game.wud"});
  EXPECT_EQ(250, run.status);
  EXPECT_EQ("Mode: Compress\n" + refusal, run.output);
  EXPECT_FALSE(fileExists(folder.path("game.qpk")));
  run = runTarnwick(folder.root, {"game.wud", "-info"});
  EXPECT_EQ(250, run.status);
  EXPECT_EQ(refusal, run.output);
  ASSERT_EQ(0, removePath(folder.path("Game.txt")));
#endif

  // -record where the input already has its record: nothing is created, as for any name taken.
  run = runTarnwick(folder.root, {"game.wud", "-record"});
  EXPECT_EQ(252, run.status);
  EXPECT_EQ("Mode: Compress\nOutput file \"game.txt\" already exists.\n", run.output);
  EXPECT_FALSE(fileExists(folder.path("game.qpk")));
  ASSERT_EQ(0, makeFolder(folder.path("disk")));
  run = runTarnwick(folder.root, {"game.wud", "-record", "-out", "disk"});
  EXPECT_EQ(252, run.status);
  EXPECT_EQ("Mode: Compress\nOutput file \"game.txt\" already exists.\n", run.output);
  EXPECT_FALSE(fileExists(folder.path("disk/game.qpk")));
}

}  // namespace
}  // namespace tarnwick::testing
