// The C interface's image reader.
#include <cerrno>
#include <new>

#include "api/errors.h"
#include "image/disc_image.h"
#include "image/part_set.h"
#include "tarnwick/tarnwick.h"
#include "tarnwick_version.h"

static_assert(TARNWICK_VERSION_MAJOR == TARNWICK_BUILT_MAJOR && TARNWICK_VERSION_MINOR == TARNWICK_BUILT_MINOR,
              "the public header's version is the project's");

// The C handle is the reader's own record.
struct tarnwick_image {
  tarnwick::DiscImage* image;
  bool partSet;
};

namespace {

void storeError(int* error, int value) {
  if (error != nullptr) *error = value;
}

tarnwick_image* handleFor(tarnwick::OwnedDiscImage image, bool partSet, int* error) {
  auto* handle = new (std::nothrow) tarnwick_image{image.get(), partSet};
  if (handle == nullptr) {
    storeError(error, ENOMEM);
    return nullptr;
  }
  image.release();
  storeError(error, 0);
  return handle;
}

// The bytes a read at offset can deliver before the image ends.
std::int64_t bytesBeforeEnd(const tarnwick::DiscImage& image, std::int64_t offset, std::uint32_t length) {
  if (offset >= image.logicalSize) return 0;
  std::int64_t remaining = image.logicalSize - offset;
  return remaining < length ? remaining : length;
}

}  // namespace

extern "C" {

tarnwick_image* tarnwick_open(const char* path, int* error) {
  if (path == nullptr) {
    storeError(error, TARNWICK_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  tarnwick_image* handle = nullptr;
  int failure = tarnwick::withoutExceptions([&] {
    tarnwick::OpenedImage opened = tarnwick::openImageByName(path);
    if (!opened.image) return tarnwick::errorCodeOf(opened);
    int handleError = 0;
    handle = handleFor(std::move(opened.image), opened.partSet, &handleError);
    return handleError;
  });
  storeError(error, failure);
  return handle;
}

tarnwick_image* tarnwick_open_callbacks(tarnwick_read_at_callback read_at, int64_t size, void* user, int* error) {
  if (read_at == nullptr || size < 0) {
    storeError(error, TARNWICK_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  tarnwick::ImageSource source{read_at, user, size};
  int systemError = 0;
  tarnwick::OwnedDiscImage image(tarnwick::openDiscImageFromSource(source, &systemError));
  if (!image) {
    storeError(error, systemError != 0 ? systemError : TARNWICK_ERROR_NOT_AN_IMAGE);
    return nullptr;
  }
  return handleFor(std::move(image), false, error);
}

int64_t tarnwick_logical_size(const tarnwick_image* image) { return image == nullptr ? -1 : image->image->logicalSize; }

int tarnwick_is_compressed(const tarnwick_image* image) {
  return image != nullptr && image->image->isCompressed ? 1 : 0;
}

int tarnwick_info(const tarnwick_image* image, tarnwick_image_info* info) {
  if (image == nullptr || info == nullptr) return TARNWICK_ERROR_INVALID_ARGUMENT;
  const tarnwick::DiscImage& disc = *image->image;
  *info = tarnwick_image_info{};
  info->kind = disc.isCompressed ? TARNWICK_KIND_QPK : image->partSet ? TARNWICK_KIND_PART_SET : TARNWICK_KIND_RAW;
  info->logical_size = disc.logicalSize;
  info->parts = disc.parts.empty() ? 1 : static_cast<uint32_t>(disc.parts.size());
  if (disc.isCompressed) {
    info->block_size = disc.sectorSize;
    info->blocks = disc.sectorCount;
    // Blocks are stored in order of first use, so the highest entry tells how many there are.
    std::uint64_t highest = 0;
    for (std::uint32_t i = 0; i < disc.sectorCount; ++i) {
      if (disc.sectorMap[i] >= highest) highest = std::uint64_t{disc.sectorMap[i]} + 1;
    }
    info->stored_blocks = static_cast<uint32_t>(highest > UINT32_MAX ? UINT32_MAX : highest);
  }
  return 0;
}

uint32_t tarnwick_read(const tarnwick_image* image, void* buffer, uint32_t length, int64_t offset, int* error) {
  // An argument no read can serve is told apart from the end of the image.
  if (image == nullptr || (buffer == nullptr && length > 0) || offset < 0) {
    storeError(error, TARNWICK_ERROR_INVALID_ARGUMENT);
    return 0;
  }
  tarnwick::ImageRead read = tarnwick::readDiscImageChecked(image->image, buffer, length, offset);
  int reason = read.error;
  // Short of the image's end with no error from the system: the file ends early, or the map
  // points beyond it.
  if (reason == 0 && read.count < bytesBeforeEnd(*image->image, offset, length)) reason = TARNWICK_ERROR_DAMAGED;
  storeError(error, reason);
  return read.count;
}

int tarnwick_close(tarnwick_image* image) {
  if (image == nullptr) return 0;
  int error = tarnwick::closeDiscImageReporting(image->image);
  delete image;
  return error;
}

}  // extern "C"
