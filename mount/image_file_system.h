// What tarnwick-mount shows: a folder holding one read-only file, <stem>.wud, whose bytes are
// the image's logical bytes. Reads come from FUSE's threads at any offset at once; the reader
// keeps no state on the image, so they need no lock.
#pragma once

#define FUSE_USE_VERSION 312  // libfuse 3.12: the loop takes a configuration
#include <fuse.h>
#include <fuse_lowlevel.h>

#include <string>

#include "image/disc_image.h"
#include "platform/file.h"

namespace tarnwick {

struct MountedImage {
  DiscImage* image = nullptr;
  std::string fileName;  // "<stem>.wud"
  FileTimes times;       // of the image file (the first part of a part set)
};

// The file system's operations; FUSE hands each the MountedImage given to fuse_main.
const fuse_operations& imageFileSystem();

// The name the image's raw bytes appear under: the image file's name without its extension,
// and without "_part1" for a part set, followed by ".wud".
std::string mountedFileName(const std::string& imagePath, bool partSet);

}  // namespace tarnwick
