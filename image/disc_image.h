// One way to read the logical bytes of a disc image, raw (.wud) or compressed (.qpk).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/allocation.h"
#include "image/conversion_gate.h"
#include "image/job_stop.h"
#include "platform/file.h"

namespace tarnwick {

// A program's own file layer in place of a file (an archive member, a descriptor it was
// handed): the image file's bytes are read through readAt, which stores in *delivered how
// many of length bytes at offset it delivered and returns 0, or the system's error number.
// Fewer than length with 0 means the file ends there. Called from any thread at once.
struct ImageSource {
  int (*readAt)(void* context, void* buffer, std::uint32_t length, std::int64_t offset,
                std::uint32_t* delivered) = nullptr;
  void* context = nullptr;
  std::int64_t size = 0;  // the file's length
};

// An opened image. Fields that a raw image does not use are zero or empty.
struct DiscImage {
  PlatformFile fileStream;
  ImageSource source;  // used in place of fileStream when its readAt is set
  std::int64_t logicalSize = 0;  // image bytes: the file length for a raw image
  bool isCompressed = false;
  std::uint32_t sectorSize = 0;
  std::uint32_t blockCount = 0;
  AlignedArray<std::uint32_t> sectorMap;  // blockCount entries, loaded whole at open
  const std::uint32_t* viewedSectorMap = nullptr;  // a view's: the viewed image's sector map
  std::int64_t sectorMapOffset = 0;
  std::int64_t dataOffset = 0;
  // A raw image kept as a part set: the parts in order, each partSize bytes but the last,
  // which is no larger. Empty (and fileStream used) for an image in one file.
  std::vector<PlatformFile> parts;
  std::int64_t partSize = 0;
};

// What one read delivered. Several threads may read one open image at once: the only state a
// read changes is the file layer's note of where a file's holes lie, which is locked.
struct ImageRead {
  // Logical bytes delivered, from the offset on: the read stops at the first piece that
  // comes up short, so every byte counted is the image's.
  std::uint32_t count = 0;
  // The system's error number of the piece that failed, 0 when the read came up short only
  // because the file ends early (a truncated or damaged image).
  int error = 0;
};

// Opens path as an image: compressed when it starts with the compressed-image magic and
// its header and sector map are usable, raw otherwise. Files shorter than 32 bytes are no
// image. Returns null on failure and prints nothing.
DiscImage* openDiscImage(const char* path);

// The same, and on failure says why: the system's error number when a call into the system
// failed (ENOMEM when the sector map cannot be had), 0 when the file is no usable image.
DiscImage* openDiscImage(const char* path, int* systemError);

// The same for a compressed image whose header is not in its file yet (an output whose
// commit is under way): header, kHeaderSize bytes, stands for the file's first bytes.
DiscImage* openDiscImageWithHeader(const char* path, const unsigned char* header, int* systemError);

// A compressed image that a compression is still writing, of logicalSize bytes in blocks of
// the writer's size, for reading it back as it grows: its sector map is allocated (unset)
// for the compression to fill; its file is opened later with openGrowingImageFiles.
DiscImage* prepareGrowingCompressedImage(std::int64_t logicalSize, int* systemError);

// The same for a raw image that an expansion is still writing into partCount files (one
// file, or a part set of parts partSize bytes long but the last). Its size is the one it
// will have, not its files' lengths of the moment.
DiscImage* prepareGrowingRawImage(std::int64_t logicalSize, std::size_t partCount, std::int64_t partSize,
                                  int* systemError);

// Opens paths (one file, or the parts in order) as the files of a growing image that gate
// tells how far it is written. What the file system says of their holes is trusted only where
// they are written for good: behind the gate for a raw image, nowhere for a compressed one
// (the gate counts its logical bytes, not its file's). 0 or the system's error; on failure
// the files opened are closed again.
int openGrowingImageFiles(DiscImage* image, const std::vector<std::string>& paths, const ConversionGate& gate);

// Closes the files of a growing image, which stays its owner's: 0 or the first close's error.
int closeGrowingImageFiles(DiscImage* image);

// The same for an image file read through source; the caller's file layer stays its own and
// is not closed with the image.
DiscImage* openDiscImageFromSource(const ImageSource& source, int* systemError);

// Copies up to length logical bytes at offset into buffer and returns how many the file
// delivered; fewer than asked at the logical end, or when the file is damaged or fails.
// Reads may come in any order.
std::uint32_t readDiscImage(const DiscImage* image, void* buffer, std::uint32_t length,
                            std::int64_t offset);

// The same read, with the first error met.
ImageRead readDiscImageChecked(const DiscImage* image, void* buffer, std::uint32_t length,
                               std::int64_t offset);

// A view of image whose reads leave the page cache as they found it (openReadOnceReads): the
// same files and bytes, for reading the image once front to back without filling memory with it.
// A compressed image's lone blocks still go through the cache: most are blocks that repeat
// (padding, data stored once and used twice), read again soon; and its file is read ahead
// steadily (ReadOnceAhead), its reads coming unevenly. False, and view untouched,
// where the image is read through a source or its files take no such reads. The view
// borrows the image's files and sector map: end it with closeReadOnceView, before the image
// closes.
bool openReadOnceView(const DiscImage& image, DiscImage* view);
void closeReadOnceView(DiscImage* view);

// A view of image that reads its files' holes like data, without asking the file system where
// they lie: for a reader that knows the bytes it wants are data, where asking costs more than
// the read. False, and view untouched, where the image is read through a source or none of
// its files is read around holes (nothing to gain). The view borrows the image's files and
// sector map and needs no ending; it must not outlive the image.
bool viewReadingHolesAsData(const DiscImage& image, DiscImage* view);

// Closes the image's file and releases the record. False when closing the file failed.
bool closeDiscImage(DiscImage* image);

// The same, returning the system's error number of the first close that failed, or 0.
int closeDiscImageReporting(DiscImage* image);

struct DiscImageCloser {
  void operator()(DiscImage* image) const { closeDiscImage(image); }
};
using OwnedDiscImage = std::unique_ptr<DiscImage, DiscImageCloser>;

// For as long as it lives, the calls on image's files (if any) that a signal interrupts end
// with EINTR once stop is asked, so that the job winds down (see PlatformFile::stop); after it,
// they are repeated again, as for files in no job.
struct JobStopOnFiles {
  JobStopOnFiles(DiscImage* image, const JobStop& stop);
  ~JobStopOnFiles();
  JobStopOnFiles(const JobStopOnFiles&) = delete;
  JobStopOnFiles& operator=(const JobStopOnFiles&) = delete;
  DiscImage* image;
};

}  // namespace tarnwick
