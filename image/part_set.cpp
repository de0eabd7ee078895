#include "image/part_set.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include "image/ascii_case.h"
#include "image/compressed_format.h"
#include "platform/file.h"
#include "platform/path.h"

namespace tarnwick {
namespace {

constexpr std::string_view kFirstPartEnding = "_part1.wud";
constexpr std::size_t kNumberEnd = 5;  // "1.wud": the number, then ".wud"
constexpr std::size_t kExtensionLength = 4;  // ".wud"

// The part number a file name carries when it is spelled like the first part's name, letter
// case aside (FAT file systems and Windows write names either way), or 0.
std::uint64_t partNumberOf(std::string_view name, std::string_view prefix, std::string_view extension) {
  if (name.size() <= prefix.size() + extension.size()) return 0;
  if (!equalsIgnoringAsciiCase(name.substr(0, prefix.size()), prefix) ||
      !equalsIgnoringAsciiCase(name.substr(name.size() - extension.size()), extension)) {
    return 0;
  }
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
  // No zero padding, and few enough digits that the number cannot overflow.
  if (digits.size() > 9 || digits.front() == '0') return 0;
  std::uint64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}

// How the parts of the set whose first part is firstPartPath are spelled: its folder, and the
// name around the part number.
struct PartSpelling {
  std::string folder;
  std::string_view name;       // the first part's file name
  std::string_view prefix;     // before the number
  std::string_view extension;  // after it
};

PartSpelling spellingOf(const std::string& firstPartPath) {
  PartSpelling spelling;
  spelling.folder = folderOf(firstPartPath);
  spelling.name = std::string_view(firstPartPath).substr(spelling.folder.size());
  spelling.prefix = spelling.name.substr(0, spelling.name.size() - kNumberEnd);
  spelling.extension = spelling.name.substr(spelling.name.size() - kExtensionLength);
  return spelling;
}

}  // namespace

bool looksLikeFirstPart(const std::string& path) {
  std::string_view name = std::string_view(path).substr(fileNameStart(path));
  return endsWithIgnoringAsciiCase(name, kFirstPartEnding);
}

std::string partSetStem(const std::string& firstPartPath) {
  std::string name = firstPartPath.substr(fileNameStart(firstPartPath));
  return name.substr(0, name.size() - kFirstPartEnding.size());
}

std::string imageStem(const std::string& path, bool partSet) {
  if (partSet) return partSetStem(path);
  std::string name = path.substr(fileNameStart(path));
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

std::string partPath(const std::string& firstPartPath, std::uint64_t number) {
  std::string_view path = firstPartPath;
  return std::string(path.substr(0, path.size() - kNumberEnd)) + std::to_string(number) +
         std::string(path.substr(path.size() - kExtensionLength));
}

std::vector<std::string> findPartSet(const std::string& path, PartSetProblem* problem) {
  *problem = PartSetProblem{};
  if (!looksLikeFirstPart(path)) return {};
  const PartSpelling spelling = spellingOf(path);
  std::vector<std::string> entries;
  // A folder that cannot be listed shows no other parts; the file itself may still open.
  if (listFolder(spelling.folder, &entries) != 0) return {};
  // Each higher part under the name it has in the folder.
  std::map<std::uint64_t, std::string> higherParts;
  for (const std::string& entry : entries) {
    std::uint64_t number = partNumberOf(entry, spelling.prefix, spelling.extension);
    if (number < 1) continue;
    std::string partPathInFolder = spelling.folder + entry;
    if (number == 1) {
      // The first part itself, or the same part spelled another way.
      if (entry != spelling.name) {
        *problem = PartSetProblem{PartSetProblem::Kind::partSpelledTwice, path, 0, 0, 0, partPathInFolder};
        return {};
      }
      continue;
    }
    auto [known, inserted] = higherParts.emplace(number, partPathInFolder);
    if (!inserted) {
      auto [first, second] = std::minmax(known->second, partPathInFolder);
      *problem = PartSetProblem{PartSetProblem::Kind::partSpelledTwice, first, 0, 0, 0, second};
      return {};
    }
  }
  if (higherParts.empty()) return {};  // a first part alone: an ordinary file, or see openImageByName
  std::vector<std::string> parts = {path};
  for (std::uint64_t number = 2; number <= higherParts.rbegin()->first; ++number) {
    auto part = higherParts.find(number);
    if (part == higherParts.end()) {
      *problem = PartSetProblem{PartSetProblem::Kind::missingPart, partPath(path, number), ENOENT};
      return {};
    }
    parts.push_back(part->second);
  }
  return parts;
}

std::string findPartNamed(const std::string& firstPartPath, std::uint64_t number) {
  if (!looksLikeFirstPart(firstPartPath)) return "";
  const PartSpelling spelling = spellingOf(firstPartPath);
  std::vector<std::string> entries;
  if (listFolder(spelling.folder, &entries) != 0) return "";
  for (const std::string& entry : entries) {
    if (partNumberOf(entry, spelling.prefix, spelling.extension) == number) return spelling.folder + entry;
  }
  return "";
}

DiscImage* openPartSet(const std::vector<std::string>& paths, PartSetProblem* problem) {
  *problem = PartSetProblem{};
  OwnedDiscImage image(new (std::nothrow) DiscImage);
  if (!image || paths.empty()) {
    *problem = PartSetProblem{PartSetProblem::Kind::cannotOpenPart, paths.empty() ? "" : paths[0], ENOMEM};
    return nullptr;
  }
  std::int64_t total = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    PlatformFile part;
    std::int64_t length = 0;
    int error = openFileForReading(paths[i].c_str(), &part);
    if (error == 0) {
      image->parts.push_back(part);
      error = queryFileLength(part, &length);
    }
    if (error != 0) {
      *problem = PartSetProblem{PartSetProblem::Kind::cannotOpenPart, paths[i], error};
      return nullptr;
    }
    if (i == 0) image->partSize = length;
    bool last = i + 1 == paths.size();
    if (!last && length != image->partSize) {
      *problem = PartSetProblem{PartSetProblem::Kind::partSizeDiffers, paths[i], 0, length, image->partSize};
      return nullptr;
    }
    if (last && length > image->partSize) {
      *problem = PartSetProblem{PartSetProblem::Kind::lastPartTooLarge, paths[i]};
      return nullptr;
    }
    total += length;
  }
  // Like any raw image, at least a header's worth of bytes; and a first part of some length,
  // which the reads divide by.
  if (image->partSize == 0 || total < kHeaderSize) {
    *problem = PartSetProblem{PartSetProblem::Kind::tooShort, paths[0]};
    return nullptr;
  }
  image->logicalSize = total;
  return image.release();
}

DiscImage* openImageFiles(const std::vector<std::string>& paths, int* systemError) {
  if (paths.size() == 1) return openDiscImage(paths[0].c_str(), systemError);
  PartSetProblem problem;
  DiscImage* image = openPartSet(paths, &problem);
  *systemError = problem.systemError;
  return image;
}

namespace {

JobResult openFailure(const PartSetProblem& problem, int systemError) {
  if (problem.kind == PartSetProblem::Kind::cannotOpenPart) return JobResult{Fault::cannotOpen, problem.systemError};
  if (problem.kind != PartSetProblem::Kind::none) return JobResult{Fault::badPartSet, problem.systemError};
  if (systemError != 0) return JobResult{Fault::cannotOpen, systemError};
  return JobResult{Fault::notAnImage, 0};
}

}  // namespace

OpenedImage openImageByName(const std::string& path) {
  OpenedImage opened;
  int systemError = 0;
  std::vector<std::string> parts = findPartSet(path, &opened.problem);
  if (!parts.empty()) {
    opened.image.reset(openPartSet(parts, &opened.problem));
    opened.files = std::move(parts);
    opened.partSet = true;
    systemError = opened.problem.systemError;
  } else if (opened.problem.kind == PartSetProblem::Kind::none) {
    opened.image.reset(openDiscImage(path.c_str(), &systemError));
    opened.files = {path};
    // A first part alone that is exactly one whole part is an unfinished copy of a set (no
    // disc is that small): the rest of it is missing.
    if (opened.image && !opened.image->isCompressed && opened.image->logicalSize == kDumperPartSize &&
        looksLikeFirstPart(path)) {
      opened.image.reset();
      opened.problem = PartSetProblem{PartSetProblem::Kind::missingPart, partPath(path, 2), ENOENT};
      systemError = ENOENT;
    }
  } else {
    systemError = opened.problem.systemError;
  }
  if (!opened.image) opened.failure = openFailure(opened.problem, systemError);
  return opened;
}

DiscImage* openImageOrPartSet(const std::string& path, int* systemError) {
  OpenedImage opened = openImageByName(path);
  *systemError = opened.failure.systemError;
  return opened.image.release();
}

}  // namespace tarnwick
