#include "image/disc_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "image/allocation.h"
#include "image/compressed_format.h"

namespace tarnwick {
namespace {

// The opening steps return 0, the system's error number, or this: the file is readable but
// no usable image.
constexpr int kNotAnImage = -1;

// A read of the image's file, through the program's file layer where it has one. That layer
// is never asked for a byte outside [0, size) of the file it declared (a host may serve it
// from a buffer of exactly that size): what lies beyond is the end of the file. It is asked
// for at most a gigabyte at a time, what it says it delivered is never taken beyond what was
// asked, and a negative answer is a failed read (EIO), never one of the library's codes.
ReadOutcome readImageFile(const DiscImage* image, void* buffer, std::uint64_t length, std::int64_t offset) {
  const ImageSource& source = image->source;
  if (source.readAt == nullptr) return readFileAt(image->fileStream, buffer, length, offset);
  if (offset < 0 || offset >= source.size) return {};
  length = std::min<std::uint64_t>(length, static_cast<std::uint64_t>(source.size - offset));
  constexpr std::uint64_t kLargestPiece = kLargestFileCall;
  ReadOutcome total;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (total.count < length) {
    auto piece = static_cast<std::uint32_t>(std::min(length - total.count, kLargestPiece));
    std::uint32_t delivered = 0;
    int error = source.readAt(source.context, bytes + total.count, piece,
                              offset + static_cast<std::int64_t>(total.count), &delivered);
    total.count += std::min(delivered, piece);
    if (error != 0) {
      total.error = error > 0 ? error : EIO;
      break;
    }
    if (delivered < piece) break;
  }
  return total;
}

// A lone block of a compressed image, which is likely read again, and which lies anywhere in
// the file: through the image's own descriptor, kept, even in a view that reads once.
ReadOutcome readLoneBlock(const DiscImage* image, void* buffer, std::uint64_t length, std::int64_t offset) {
  if (image->source.readAt != nullptr || image->fileStream.readOnceHandle == -1) {
    return readImageFile(image, buffer, length, offset);
  }
  PlatformFile cached = image->fileStream;
  cached.readOnceHandle = -1;
  return readFileAt(cached, buffer, length, offset);
}

int imageFileLength(const DiscImage* image, std::int64_t* length) {
  if (image->source.readAt == nullptr) return queryFileLength(image->fileStream, length);
  *length = image->source.size;
  return 0;
}

// Loads the header's sector map, refusing a map that the file cannot hold before
// allocating anything, so a hostile header cannot ask for gigabytes.
int loadSectorMap(DiscImage* image, std::int64_t fileLength) {
  std::uint64_t mapBytes = std::uint64_t{kSectorMapEntrySize} * image->blockCount;
  if (fileLength < image->sectorMapOffset ||
      static_cast<std::uint64_t>(fileLength - image->sectorMapOffset) < mapBytes) {
    return kNotAnImage;
  }
  image->sectorMap = allocateArray<std::uint32_t>(image->blockCount);
  if (image->blockCount != 0 && !image->sectorMap) return ENOMEM;
  auto* bytes = reinterpret_cast<unsigned char*>(image->sectorMap.get());
  ReadOutcome got = readImageFile(image, bytes, mapBytes, image->sectorMapOffset);
  if (got.count != mapBytes) return got.error != 0 ? got.error : kNotAnImage;
  for (std::uint32_t i = 0; i < image->blockCount; ++i) {
    image->sectorMap[i] = readLe32(bytes + std::size_t{kSectorMapEntrySize} * i);
  }
  return 0;
}

// givenHeader, when not null, stands for the file's first kHeaderSize bytes.
int readHeader(DiscImage* image, const unsigned char* givenHeader) {
  std::int64_t fileLength = 0;
  if (int error = imageFileLength(image, &fileLength)) return error;
  // Every image holds at least a header's bytes; a shorter file is none, unread.
  if (fileLength < kHeaderSize) return kNotAnImage;
  unsigned char fileHeader[kHeaderSize];
  const unsigned char* header = givenHeader;
  if (header == nullptr) {
    ReadOutcome got = readImageFile(image, fileHeader, kHeaderSize, 0);
    if (got.count != kHeaderSize) return got.error != 0 ? got.error : kNotAnImage;
    header = fileHeader;
  }
  if (!hasCompressedMagic(header)) {
    image->logicalSize = fileLength;
    return 0;
  }
  CompressedHeader fields = decodeCompressedHeader(header);
  if (!isUsableHeader(fields)) return kNotAnImage;
  image->isCompressed = true;
  image->sectorSize = fields.sectorSize;
  image->logicalSize = fields.uncompressedSize;
  image->blockCount = static_cast<std::uint32_t>(blockCountFor(fields.uncompressedSize, fields.sectorSize));
  image->sectorMapOffset = kSectorMapOffset;
  image->dataOffset = dataOffsetFor(image->blockCount, image->sectorSize);
  return loadSectorMap(image, fileLength);
}

// Compressed read: one positioned read per run of logical blocks whose stored blocks lie
// next to each other in the file; a whole block that repeats the stored block just read
// (a run of padding, typically) is copied from the buffer instead of read again. A piece
// that comes up short ends the read: the count is always the bytes from offset on that are
// the image's, never a total with a gap of stale bytes inside it.
ImageRead readCompressed(const DiscImage* image, unsigned char* buffer, std::uint32_t length,
                         std::int64_t offset) {
  ImageRead total;
  const std::uint64_t sectorSize = image->sectorSize;
  const std::uint32_t* sectorMap =
      image->viewedSectorMap != nullptr ? image->viewedSectorMap : image->sectorMap.get();
  const unsigned char* lastWholeBlock = nullptr;  // a block read whole into buffer, or null
  std::uint32_t lastWholeStored = 0;
  while (length > 0) {
    std::uint64_t block = static_cast<std::uint64_t>(offset) / sectorSize;
    if (block >= image->blockCount) break;
    std::uint64_t within = static_cast<std::uint64_t>(offset) % sectorSize;
    std::uint32_t stored = sectorMap[block];
    std::uint64_t span = std::min<std::uint64_t>(sectorSize - within, length);
    if (within == 0 && span == sectorSize && lastWholeBlock != nullptr && stored == lastWholeStored) {
      std::memcpy(buffer, lastWholeBlock, span);
      total.count += static_cast<std::uint32_t>(span);
      lastWholeBlock = buffer;
    } else {
      // Extend the piece over following blocks stored right behind this one.
      std::uint32_t lastStored = stored;
      while (span < length && block + 1 < image->blockCount && lastStored != 0xFFFFFFFFu &&
             sectorMap[block + 1] == lastStored + 1) {
        ++block;
        ++lastStored;
        span += std::min<std::uint64_t>(sectorSize, length - span);
      }
      std::int64_t fileOffset = image->dataOffset +
                                static_cast<std::int64_t>(std::uint64_t{stored} * sectorSize + within);
      ReadOutcome got = span > sectorSize ? readImageFile(image, buffer, span, fileOffset)
                                          : readLoneBlock(image, buffer, span, fileOffset);
      total.count += static_cast<std::uint32_t>(got.count);
      if (got.count < span) {
        total.error = got.error;
        break;
      }
      // A piece of exactly one whole block, delivered in full, can serve the blocks after it.
      bool oneWholeBlock = within == 0 && span == sectorSize && got.count == span;
      lastWholeBlock = oneWholeBlock ? buffer : nullptr;
      lastWholeStored = stored;
    }
    buffer += span;
    offset += static_cast<std::int64_t>(span);
    length -= static_cast<std::uint32_t>(span);
  }
  return total;
}

// Part-set read: one positioned read in each part the range touches; like the compressed
// read, it ends at the first part that comes up short.
ImageRead readParts(const DiscImage* image, unsigned char* buffer, std::uint32_t length, std::int64_t offset) {
  ImageRead total;
  while (length > 0) {
    auto part = static_cast<std::size_t>(offset / image->partSize);
    if (part >= image->parts.size()) break;
    std::int64_t within = offset - static_cast<std::int64_t>(part) * image->partSize;
    auto span = static_cast<std::uint32_t>(std::min<std::int64_t>(length, image->partSize - within));
    ReadOutcome got = readFileAt(image->parts[part], buffer, span, within);
    total.count += static_cast<std::uint32_t>(got.count);
    if (got.count < span) {
      total.error = got.error;
      break;
    }
    buffer += span;
    offset += span;
    length -= span;
  }
  return total;
}

// The last step of every open: the image as its header describes it, or null with the reason
// and the image closed.
DiscImage* readHeaderOrClose(DiscImage* image, const unsigned char* header, int* systemError) {
  if (int failure = readHeader(image, header)) {
    if (failure != kNotAnImage) *systemError = failure;
    closeDiscImage(image);
    return nullptr;
  }
  return image;
}

}  // namespace

DiscImage* openDiscImageWithHeader(const char* path, const unsigned char* header, int* systemError) {
  *systemError = 0;
  PlatformFile file;
  if (int error = openFileForReading(path, &file)) {
    *systemError = error;
    return nullptr;
  }
  auto* image = new (std::nothrow) DiscImage;
  if (image == nullptr) {
    closeFile(&file);
    *systemError = ENOMEM;
    return nullptr;
  }
  image->fileStream = file;
  return readHeaderOrClose(image, header, systemError);
}

DiscImage* prepareGrowingCompressedImage(std::int64_t logicalSize, int* systemError) {
  *systemError = 0;
  std::uint64_t blockCount = blockCountFor(logicalSize, kWriterBlockSize);
  if (logicalSize < 0 || blockCount > kMaxBlockCount) {
    *systemError = EFBIG;
    return nullptr;
  }
  auto* image = new (std::nothrow) DiscImage;
  if (image == nullptr) {
    *systemError = ENOMEM;
    return nullptr;
  }
  OwnedDiscImage owned(image);
  image->isCompressed = true;
  image->sectorSize = kWriterBlockSize;
  image->logicalSize = logicalSize;
  image->blockCount = static_cast<std::uint32_t>(blockCount);
  image->sectorMapOffset = kSectorMapOffset;
  image->dataOffset = dataOffsetFor(image->blockCount, image->sectorSize);
  image->sectorMap = allocateArray<std::uint32_t>(image->blockCount);
  if (!image->sectorMap) {
    *systemError = ENOMEM;
    return nullptr;
  }
  return owned.release();
}

DiscImage* prepareGrowingRawImage(std::int64_t logicalSize, std::size_t partCount, std::int64_t partSize,
                                  int* systemError) {
  *systemError = 0;
  if (logicalSize < 0 || partCount == 0 || (partCount > 1 && partSize <= 0)) {
    *systemError = EINVAL;
    return nullptr;
  }
  auto* image = new (std::nothrow) DiscImage;
  if (image == nullptr) {
    *systemError = ENOMEM;
    return nullptr;
  }
  image->logicalSize = logicalSize;
  if (partCount > 1) {
    image->parts.resize(partCount);
    image->partSize = partSize;
  }
  return image;
}

namespace {

int openGrowingFile(const std::string& path, const DiscImage& image, std::int64_t start,
                    const ConversionGate& gate, PlatformFile* file) {
  if (int error = openFileForReading(path.c_str(), file)) return error;
  if (image.isCompressed) {
    file->skipsHoles = false;
    file->knownExtents.reset();
  } else {
    file->settledEnd = &gate.written;
    file->settledStart = start;
  }
  return 0;
}

}  // namespace

int openGrowingImageFiles(DiscImage* image, const std::vector<std::string>& paths, const ConversionGate& gate) {
  if (image->parts.empty()) {
    if (paths.size() != 1) return EINVAL;
    return openGrowingFile(paths.front(), *image, 0, gate, &image->fileStream);
  }
  if (paths.size() != image->parts.size()) return EINVAL;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::int64_t start = static_cast<std::int64_t>(i) * image->partSize;
    if (int error = openGrowingFile(paths[i], *image, start, gate, &image->parts[i])) {
      closeGrowingImageFiles(image);
      return error;
    }
  }
  return 0;
}

int closeGrowingImageFiles(DiscImage* image) {
  int error = closeFile(&image->fileStream);
  for (PlatformFile& part : image->parts) {
    int partError = closeFile(&part);
    if (error == 0) error = partError;
  }
  return error;
}

DiscImage* openDiscImageFromSource(const ImageSource& source, int* systemError) {
  *systemError = 0;
  if (source.readAt == nullptr || source.size < 0) {
    *systemError = EINVAL;
    return nullptr;
  }
  auto* image = new (std::nothrow) DiscImage;
  if (image == nullptr) {
    *systemError = ENOMEM;
    return nullptr;
  }
  image->source = source;
  return readHeaderOrClose(image, nullptr, systemError);
}

DiscImage* openDiscImage(const char* path, int* systemError) {
  return openDiscImageWithHeader(path, nullptr, systemError);
}

DiscImage* openDiscImage(const char* path) {
  int ignored = 0;
  return openDiscImage(path, &ignored);
}

ImageRead readDiscImageChecked(const DiscImage* image, void* buffer, std::uint32_t length,
                               std::int64_t offset) {
  if (offset < 0 || offset >= image->logicalSize) return {};
  std::int64_t remaining = image->logicalSize - offset;
  if (remaining < length) length = static_cast<std::uint32_t>(remaining);
  if (length == 0) return {};
  auto* bytes = static_cast<unsigned char*>(buffer);
  if (image->isCompressed) return readCompressed(image, bytes, length, offset);
  if (!image->parts.empty()) return readParts(image, bytes, length, offset);
  ReadOutcome got = readImageFile(image, bytes, length, offset);
  return ImageRead{static_cast<std::uint32_t>(got.count), got.error};
}

std::uint32_t readDiscImage(const DiscImage* image, void* buffer, std::uint32_t length,
                            std::int64_t offset) {
  return readDiscImageChecked(image, buffer, length, offset).count;
}

namespace {

// A record that borrows image's files and sector map; false where the image is read through a
// source, or without memory for the list of parts.
bool borrowImage(const DiscImage& image, DiscImage* view) {
  if (image.source.readAt != nullptr) return false;
  view->logicalSize = image.logicalSize;
  view->partSize = image.partSize;
  view->fileStream = image.fileStream;
  view->isCompressed = image.isCompressed;
  view->sectorSize = image.sectorSize;
  view->blockCount = image.blockCount;
  view->viewedSectorMap = image.viewedSectorMap != nullptr ? image.viewedSectorMap : image.sectorMap.get();
  view->sectorMapOffset = image.sectorMapOffset;
  view->dataOffset = image.dataOffset;
  try {
    view->parts = image.parts;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

bool openReadOnceView(const DiscImage& image, DiscImage* view) {
  DiscImage opened;
  if (!borrowImage(image, &opened)) return false;
  // A compressed image's stored blocks are read at the pace of the blocks they stand for,
  // which is uneven: zero and repeated blocks read nothing from the file.
  const ReadOnceAhead ahead = image.isCompressed ? ReadOnceAhead::steadily : ReadOnceAhead::withTheReads;
  bool usable = image.parts.empty() ? openReadOnceReads(&opened.fileStream, ahead) == 0 : true;
  for (PlatformFile& part : opened.parts) usable = usable && openReadOnceReads(&part, ahead) == 0;
  if (!usable) {
    closeReadOnceView(&opened);
    return false;
  }
  *view = std::move(opened);
  return true;
}

bool viewReadingHolesAsData(const DiscImage& image, DiscImage* view) {
  auto skipsHoles = [](const PlatformFile& file) { return file.skipsHoles; };
  const bool anyAround = image.parts.empty() ? image.fileStream.skipsHoles
                                             : std::any_of(image.parts.begin(), image.parts.end(), skipsHoles);
  DiscImage opened;
  if (!anyAround || !borrowImage(image, &opened)) return false;
  opened.fileStream.skipsHoles = false;
  for (PlatformFile& part : opened.parts) part.skipsHoles = false;
  *view = std::move(opened);
  return true;
}

void closeReadOnceView(DiscImage* view) {
  closeReadOnceReads(&view->fileStream);
  for (PlatformFile& part : view->parts) closeReadOnceReads(&part);
}

int closeDiscImageReporting(DiscImage* image) {
  if (image == nullptr) return 0;
  int error = closeFile(&image->fileStream);
  for (PlatformFile& part : image->parts) {
    int partError = closeFile(&part);
    if (error == 0) error = partError;
  }
  delete image;
  return error;
}

bool closeDiscImage(DiscImage* image) { return closeDiscImageReporting(image) == 0; }

namespace {

void setStopOfFiles(DiscImage* image, const std::atomic<int>* stop) {
  image->fileStream.stop = stop;
  for (PlatformFile& part : image->parts) part.stop = stop;
}

}  // namespace

JobStopOnFiles::JobStopOnFiles(DiscImage* image, const JobStop& stop) : image(image) {
  if (image != nullptr) setStopOfFiles(image, stop.requested);
}

JobStopOnFiles::~JobStopOnFiles() {
  if (image != nullptr) setStopOfFiles(image, nullptr);
}

}  // namespace tarnwick
