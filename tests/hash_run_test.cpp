// -hash: CRC32, MD5 and SHA-1 of the logical bytes, the same for a raw file, its .qpk and its
// part set, and the verdict against the dumper's hash record.
#include <zlib.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "tools/test_images.h"
#include "platform/digests.h"
#include "verify/image_hashes.h"

namespace tarnwick::testing {
namespace {

// The three lines as the tool prints them, computed here over the whole image in one go (the
// tool hashes a chunk at a time on three threads); the known vector below checks the library.
std::string expectedHashLines(const Bytes& bytes) {
  unsigned char md5[16], sha1[20];
  Digest md5State = startDigest(DigestKind::md5);
  Digest sha1State = startDigest(DigestKind::sha1);
  if (!md5State || !sha1State || !updateDigest(md5State.get(), bytes.data(), bytes.size()) ||
      !updateDigest(sha1State.get(), bytes.data(), bytes.size()) || !finishDigest(md5State.get(), md5) ||
      !finishDigest(sha1State.get(), sha1)) {
    std::abort();
  }
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08lX", crc32_z(crc32(0, Z_NULL, 0), bytes.data(), bytes.size()));
  return std::string("CRC32: ") + crc + "\nMD5: " + toHex(md5, 16) + "\nSHA1: " + toHex(sha1, 20) + "\n";
}

std::string hashLinesOf(const std::string& output) {
  std::size_t start = output.find("CRC32: ");
  if (start == std::string::npos) return output;
  std::size_t end = output.find('\n', output.find("SHA1: ", start));
  return output.substr(start, end + 1 - start);
}

TEST(HashRun, KnownVectorPrintsExactly) {
  ScratchFolder folder;
  const std::string text = "The quick brown fox jumps over the lazy dog";
  writeFile(folder.path("fox.wud"), Bytes(text.begin(), text.end()));
  for (const char* extra : {"", "-noverify"}) {
    std::vector<std::string> args = {"fox.wud", "-Hash"};
    if (*extra != '\0') args.push_back(extra);
    ProgramRun run = runTarnwick(folder.root, args);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("Mode: Hash\nInput:\nfox.wud\nHashing...\n100%   \n"
              "CRC32: 414FA339\nMD5: 9E107D9D372BB6826BD81D3542A419D6\n"
              "SHA1: 2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12\n",
              run.output);
  }
  EXPECT_FALSE(fileExists(folder.path("fox.qpk")));
  ProgramRun unknown = runTarnwick(folder.root, {"fox.wud", "-hash", "-x"});
  EXPECT_EQ(255, unknown.status);
  EXPECT_EQ("Unknown option: -x\n", unknown.output);
}

// One image in its three forms: the same lines, and progress while reading.
TEST(HashRun, RawCompressedAndPartSetAgree) {
  ScratchFolder folder;
  Bytes image = renderImage(discLikeLayout(9 * 1024 * 1024 + 777, 4));
  writeFile(folder.path("game.wud"), image);
  ASSERT_EQ(0, runTarnwick(folder.root, {"game.wud", "-noverify"}).status);
  const std::size_t half = image.size() / 2 + 3;
  writeFile(folder.path("set_part1.wud"), Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(half)));
  writeFile(folder.path("set_part2.wud"), Bytes(image.begin() + static_cast<std::ptrdiff_t>(half), image.end()));
  const std::string expected = expectedHashLines(image);
  for (const char* input : {"game.wud", "game.qpk", "set_part1.wud"}) {
    SCOPED_TRACE(input);
    ProgramRun run = runTarnwick(folder.root, {input, "-hash"});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(expected, hashLinesOf(run.output));
    EXPECT_NE(std::string::npos, run.output.find("Hashing...\n\r11.1%   \r")) << run.output;
  }
  ProgramRun set = runTarnwick(folder.root, {"set_part1.wud", "-hash"});
  EXPECT_EQ(0u, set.output.find("Mode: Hash\nInput:\nset_part1.wud\nset_part2.wud\nHashing...\n"));
}

TEST(HashRun, ComparesWithTheDumpersRecord) {
  ScratchFolder folder;
  Bytes image = renderImage(discLikeLayout(300000, 5));
  writeFile(folder.path("game.wud"), image);
  ASSERT_EQ(0, runTarnwick(folder.root, {"game.wud", "-noverify"}).status);
  std::string lines = expectedHashLines(image);
  auto field = [&](const char* name) {
    std::size_t start = lines.find(name) + std::string(name).size() + 2;
    return lines.substr(start, lines.find('\n', start) - start);
  };
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string crc = field("CRC32"), md5 = field("MD5"), sha1 = field("SHA1");
  std::string wrongMd5 = md5;
  wrongMd5[0] = wrongMd5[0] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string record;
    int status;
    std::string verdict;
  };
  const Case cases[] = {
      {"match", "Dumper 1.0\n\nHashes for game.wud:\nCRC32: " + crc + "\nMD5: " + md5 + "\nSHA1: " + sha1 + "\n", 0,
       "Hashes match \"game.txt\".\n"},
      {"match, CRLF and lower case",
       lower("Dumper 1.0\r\n\r\nHashes for game.wud:\r\nCRC32: " + crc + "\r\nMD5: " + md5 + "\r\nSHA1: " + sha1 +
             "\r\n"),
       0, "Hashes match \"game.txt\".\n"},
      {"mismatch", "Dumper 1.0\n\nHashes for game.wud:\nCRC32: 00000000\nMD5: " + wrongMd5 + "\nSHA1: " + sha1 + "\n",
       249, "Hashes differ from \"game.txt\": CRC32, MD5\n"},
      {"unparsable", "Dumper 1.0\n\nHashes for game.wud:\nCRC32: xyz\n", 0,
       "Ignoring \"game.txt\": it holds no CRC32, MD5 and SHA1 lines under \"Hashes for ...:\"\n"},
  };
  for (const Case& c : cases) {
    for (const char* input : {"game.wud", "game.qpk"}) {
      SCOPED_TRACE(std::string(c.name) + " " + input);
      writeFile(folder.path("game.txt"), Bytes(c.record.begin(), c.record.end()));
      ProgramRun run = runTarnwick(folder.root, {input, "-hash"});
      EXPECT_EQ(c.status, run.status);
      EXPECT_EQ(lines + c.verdict, run.output.substr(run.output.find("CRC32: "))) << run.output;
    }
  }
  // A record that is there but cannot be read is not the absence of one (root reads any file,
  // so a folder of the record's name stands in for an unreadable file).
  removePath(folder.path("game.txt"));
  ASSERT_EQ(0, makeFolder(folder.path("game.txt")));
  ProgramRun run = runTarnwick(folder.root, {"game.wud", "-hash"});
  EXPECT_EQ(250, run.status);
  EXPECT_EQ(lines + "Unable to read \"game.txt\": Is a directory\n", run.output.substr(run.output.find("CRC32: ")));
}

}  // namespace
}  // namespace tarnwick::testing
