// What a comparison that reads files opened earlier must know to say what a comparison
// opening them anew would: a file may be appended to, rewritten, cut short or replaced by
// another under its name while a conversion reads it, and then the image it holds on the disk
// is no longer the one that was read.
#pragma once

#include <string>
#include <vector>

#include "image/disc_image.h"
#include "platform/file.h"

namespace tarnwick {

// The files of an opened image as they were when it was opened.
struct FilesAsOpened {
  std::vector<std::string> paths;  // the one file, or the parts of a set in order
  std::vector<FileStamp> stamps;   // one per path; fewer when the system could not tell
};

// Takes the stamps of image's open files: its one file, or each part, named by paths.
FilesAsOpened stampOpenedFiles(const DiscImage& image, const std::vector<std::string>& paths);

// True when opening the paths anew now gives the very files that were opened, unchanged: each
// path still names the file it named, of the same length and times, those times were fine
// enough then to show any later write, and no file beside a first part has joined its set.
// False whenever that cannot be told.
bool filesStillAsOpened(const FilesAsOpened& files);

}  // namespace tarnwick
