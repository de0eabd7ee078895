// Dumps as a FAT32 dumper writes them: game_part1.wud, game_part2.wud, ... (numbered from 1,
// no zero padding), every part but the last of one size. A part set reads as one raw image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/disc_image.h"
#include "image/job_result.h"

namespace tarnwick {

// The size of every part but the last, as the dumper writes them to FAT32 (the largest file it
// holds, rounded down to a power of two), and as -split writes them.
inline constexpr std::int64_t kDumperPartSize = std::int64_t{1} << 31;

// How many parts of kDumperPartSize an image of logicalSize bytes takes; an empty one, one.
inline std::int64_t dumperPartCount(std::int64_t logicalSize) {
  std::int64_t whole = logicalSize / kDumperPartSize;
  return whole + (logicalSize % kDumperPartSize != 0 || whole == 0 ? 1 : 0);
}

// Why a part set cannot be used; path names the part (or folder) at fault.
struct PartSetProblem {
  enum class Kind {
    none,
    missingPart,       // a number between 1 and the highest is absent
    cannotOpenPart,    // systemError says why
    partSizeDiffers,   // a part before the last is not the size of the first
    lastPartTooLarge,
    tooShort,          // the parts hold fewer bytes than an image has
    partSpelledTwice,  // two names in the folder, path and otherPath, spell one part number
  };
  Kind kind = Kind::none;
  std::string path;
  int systemError = 0;
  std::int64_t size = 0;          // partSizeDiffers: the part's size
  std::int64_t expectedSize = 0;  // partSizeDiffers: the first part's size
  std::string otherPath{};        // partSpelledTwice: the other spelling
};

// When path's file name ends in "_part1.wud" and its folder holds a file of the same
// spelling, ASCII letter case aside, with a higher part number, the paths of parts 1, 2, ...
// in numeric order, each as the folder spells it; otherwise an empty list (an ordinary
// file, also when the folder cannot be read). A gap in the numbers, or two names for one
// number, is a problem, with an empty list.
std::vector<std::string> findPartSet(const std::string& path, PartSetProblem* problem);

// The file name of a part set's first part without "_part1.wud", e.g. "game" for
// "dumps/game_part1.wud": the stem the set's other files are named after.
std::string partSetStem(const std::string& firstPartPath);

// The stem an image's companion files are named after (its output, its hash record, the
// mounted file): for a part set the set's stem, else the file name without its extension
// (from its last '.'), e.g. "game" for "dumps/game.wud" and for "dumps/game_part1.wud" of a set.
std::string imageStem(const std::string& path, bool partSet);

// Whether path's file name ends in "_part1.wud", ASCII case ignored ("_part1.wud" alone, with
// an empty stem, too).
bool looksLikeFirstPart(const std::string& path);

// The path of part number of the set whose first part is firstPartPath, spelled like it.
std::string partPath(const std::string& firstPartPath, std::uint64_t number);

// The path of an entry beside firstPartPath that names part number of its set in any letter
// case, or "" when there is none (or the folder cannot be read).
std::string findPartNamed(const std::string& firstPartPath, std::uint64_t number);

// Opens the parts as one raw image whose logical bytes are the parts' bytes in order.
// Null with the problem when a part cannot be opened or the sizes do not fit a part set.
DiscImage* openPartSet(const std::vector<std::string>& paths, PartSetProblem* problem);

// An image opened by the name a user gives: the part set it is the first part of, or else the
// one file. A raw first part of exactly kDumperPartSize bytes with no second part beside it is
// refused as an unfinished copy of a set (no disc is that small), part 2 named as missing.
struct OpenedImage {
  OwnedDiscImage image;            // null when it did not open
  std::vector<std::string> files;  // the set's parts in order, or the one file
  bool partSet = false;
  PartSetProblem problem;  // why a set was refused; kind none otherwise
  // Why it did not open: cannotOpen (a part that could not be opened, too), notAnImage, or
  // badPartSet with the problem; systemError is the system's error number where it has one.
  JobResult failure;
};
OpenedImage openImageByName(const std::string& path);

// The same, for callers that need the image alone.
DiscImage* openImageOrPartSet(const std::string& path, int* systemError);

// Opens exactly these files: one path as openDiscImage does, several as a part set.
DiscImage* openImageFiles(const std::vector<std::string>& paths, int* systemError);

}  // namespace tarnwick
