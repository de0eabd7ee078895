#include "verify/files_as_opened.h"

#include <cstdint>

#include "image/part_set.h"

namespace tarnwick {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t nanoseconds(const std::int64_t (&time)[2]) { return time[0] * kNanosecondsPerSecond + time[1]; }

// A file system stamps a change with its clock of the moment, which moves in ticks (a few
// milliseconds on Linux and Windows, whole seconds, two on FAT). A write in the same tick as
// the change before it leaves the times as they were: they can tell a later write only when
// the last change lies more than a tick before the stamp.
bool timesShowLaterChanges(const FileStamp& stamp) {
  if (!stamp.regular) return false;  // a device's times do not follow its bytes
  if (stamp.changed[0] == 0 && stamp.changed[1] == 0) return false;  // the file system keeps none
  const bool wholeSeconds = stamp.changed[1] == 0 && stamp.modified[1] == 0;
  const std::int64_t tick = wholeSeconds ? 2 * kNanosecondsPerSecond : 50'000'000;
  return nanoseconds(stamp.changed) + tick < nanoseconds(stamp.takenAt);
}

bool sameFileUnchanged(const FileStamp& before, const FileStamp& now) {
  return before.identity.device == now.identity.device && before.identity.node == now.identity.node &&
         before.length == now.length && nanoseconds(before.modified) == nanoseconds(now.modified) &&
         nanoseconds(before.changed) == nanoseconds(now.changed);
}

}  // namespace

FilesAsOpened stampOpenedFiles(const DiscImage& image, const std::vector<std::string>& paths) {
  FilesAsOpened files;
  files.paths = paths;
  std::vector<PlatformFile> opened = image.parts;
  if (opened.empty() && image.source.readAt == nullptr) opened.push_back(image.fileStream);
  if (opened.size() != paths.size()) return files;
  for (const PlatformFile& file : opened) {
    FileStamp stamp;
    if (stampOpenFile(file, &stamp) != 0) break;
    files.stamps.push_back(stamp);
  }
  return files;
}

bool filesStillAsOpened(const FilesAsOpened& files) {
  if (files.paths.empty() || files.stamps.size() != files.paths.size()) return false;
  for (std::size_t i = 0; i < files.paths.size(); ++i) {
    FileStamp now;
    if (!timesShowLaterChanges(files.stamps[i]) || stampFileAt(files.paths[i].c_str(), &now) != 0 ||
        !sameFileUnchanged(files.stamps[i], now)) {
      return false;
    }
  }
  // Opened anew, a first part takes the parts after it along.
  const std::string& first = files.paths.front();
  return !looksLikeFirstPart(first) || findPartNamed(first, files.paths.size() + 1).empty();
}

}  // namespace tarnwick
