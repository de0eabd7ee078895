// The worker that hands a conversion's output to the disk and lets go of it behind the writer.
#include "convert/background_writeback.h"

#include <gtest/gtest.h>

#include <mutex>

#include "tests/test_support.h"

namespace tarnwick::testing {
namespace {

// Long enough that the page cache lets go of part of it: the writer then waits for the worker
// whenever it runs too far ahead, and must never wait for good.
TEST(BackgroundWriteback, TheWriterStaysCloseAheadOfTheDiskAndItsBytesStay) {
  ScratchFolder folder;
  constexpr std::int64_t kPiece = std::int64_t{4} << 20;
  constexpr std::int64_t kFirstLength = kKeptBehindWriteback + 24 * kPiece + 777;
  constexpr std::int64_t kSecondLength = 3 * kPiece;
  Bytes piece(static_cast<std::size_t>(kPiece));
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<unsigned char>(i * 7 + i / 4096);
  PlatformFile files[2];
  for (int which = 0; which < 2; ++which) {
    FileIdentity identity;
    const std::string path = folder.path("part" + std::to_string(which));
    ASSERT_EQ(0, createFileExclusively(path.c_str(), &files[which], &identity));
  }
  BackgroundWriteback background;
  startBackgroundWriteback(&background, files[0], true);
  std::int64_t furthestAhead = 0;
  for (std::int64_t at = 0; at < kFirstLength; at += kPiece) {
    const auto length = static_cast<std::size_t>(std::min(kPiece, kFirstLength - at));
    ASSERT_EQ(0, writeFileAt(files[0], piece.data(), length, at));
    ASSERT_EQ(0, noteWrittenInBackground(&background, at + static_cast<std::int64_t>(length)));
    std::lock_guard lock(background.mutex);
    furthestAhead = std::max(furthestAhead, at + static_cast<std::int64_t>(length) - background.forgotten);
  }
  // At each hand-over the writer is at most the slack past the reach; between two, a stretch more.
  EXPECT_LE(furthestAhead, kKeptBehindWriteback + kBackgroundWritebackSlack + kWritebackStretch);
  {
    std::lock_guard lock(background.mutex);
    EXPECT_GT(background.forgotten, 0);
  }
  // The next part starts afresh.
  ASSERT_EQ(0, switchBackgroundWriteback(&background, files[1]));
  for (std::int64_t at = 0; at < kSecondLength; at += kPiece) {
    ASSERT_EQ(0, writeFileAt(files[1], piece.data(), static_cast<std::size_t>(kPiece), at));
    ASSERT_EQ(0, noteWrittenInBackground(&background, at + kPiece));
  }
  EXPECT_EQ(0, finishBackgroundWriteback(&background));
  for (PlatformFile& file : files) ASSERT_EQ(0, closeFile(&file));
  EXPECT_EQ(kFirstLength, fileLength(folder.path("part0")));
  EXPECT_EQ(kSecondLength, fileLength(folder.path("part1")));
  // Pieces the cache let go of read back from the disk as written.
  for (const char* name : {"part0", "part1"}) {
    PlatformFile file;
    ASSERT_EQ(0, openFileForReading(folder.path(name).c_str(), &file));
    Bytes back(static_cast<std::size_t>(kPiece));
    for (std::int64_t at : {std::int64_t{0}, 2 * kPiece}) {
      ASSERT_EQ(back.size(), readFileAt(file, back.data(), back.size(), at).count);
      EXPECT_EQ(piece, back) << name << " at " << at;
    }
    closeFile(&file);
  }
}

}  // namespace
}  // namespace tarnwick::testing
