// The pages of a file that lives in memory (a tmpfs), taken ahead of its writer. A write, and
// a reservation of space, hold the file's lock while they take fresh pages, which is what
// writing there costs most; a touch through a view of the file holds no such lock. So
// several threads can take the pages of bytes still to come, and the writes there only copy.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace tarnwick {

struct FilePageView {
  void* base = nullptr;
  std::int64_t length = 0;
};

// Maps [0, length) of file, which lives in memory, for takeFilePages; the file's bytes stay
// as they are. 0, or the system's error (ENOTSUP where the system cannot take pages so).
int mapFilePages(PlatformFile file, std::int64_t length, FilePageView* view);

// Takes the pages that hold [offset, offset + length) of the view's file, which is at least
// that long, without changing a byte of it, and leaves none of them in this program's memory.
// 0, or the system's error; on a full file system part of the range may be taken.
int takeFilePages(const FilePageView& view, std::int64_t offset, std::int64_t length);

// Gives the view back; the pages taken stay the file's.
void unmapFilePages(FilePageView* view);

// Gives back the pages of [offset, offset + length), which then read as zeros, as a hole.
// 0, or the system's error.
int releaseFilePages(PlatformFile file, std::int64_t offset, std::int64_t length);

// Makes the file at least length bytes long, new bytes zero, and never shorter: writes made
// meanwhile past length keep their bytes. 0, or the system's error.
int lengthenFile(PlatformFile file, std::int64_t length);

}  // namespace tarnwick
