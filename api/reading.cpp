// The C interface's image reader.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "api/errors.h"
#include "image/disc_image.h"
#include "image/image_facts.h"
#include "image/part_set.h"
#include "tarnwick/tarnwick.h"
#include "verify/files_as_opened.h"
#include "tarnwick_version.h"

static_assert(TARNWICK_VERSION_MAJOR == TARNWICK_BUILT_MAJOR && TARNWICK_VERSION_MINOR == TARNWICK_BUILT_MINOR,
              "the public header's version is the project's");

// The C handle: the reader's own record, and the files it was opened from.
struct tarnwick_image {
  tarnwick::DiscImage* image;
  bool partSet;
  std::vector<std::string> files;  // empty for an image read through callbacks
  tarnwick::FilesAsOpened asOpened;  // the files as they were when opened
};

namespace {

void storeError(int* error, int value) {
  if (error != nullptr) *error = value;
}

tarnwick_image* handleFor(tarnwick::OwnedDiscImage image, bool partSet, std::vector<std::string> files, int* error) {
  auto* handle = new (std::nothrow) tarnwick_image{image.get(), partSet, std::move(files), {}};
  if (handle == nullptr) {
    storeError(error, ENOMEM);
    return nullptr;
  }
  if (!handle->files.empty()) handle->asOpened = tarnwick::stampOpenedFiles(*handle->image, handle->files);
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

namespace tarnwick {

DiscImage* discImageOf(const tarnwick_image* image) { return image->image; }

const FilesAsOpened* filesAsOpenedOf(const tarnwick_image* image) {
  return image->files.empty() ? nullptr : &image->asOpened;
}

}  // namespace tarnwick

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
    handle = handleFor(std::move(opened.image), opened.partSet, std::move(opened.files), &handleError);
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
  return handleFor(std::move(image), false, {}, error);
}

int64_t tarnwick_logical_size(const tarnwick_image* image) { return image == nullptr ? -1 : image->image->logicalSize; }

int tarnwick_is_compressed(const tarnwick_image* image) {
  return image != nullptr && image->image->isCompressed ? 1 : 0;
}

int tarnwick_get_facts(const tarnwick_image* image, tarnwick_facts* facts) {
  if (image == nullptr || facts == nullptr || facts->size < offsetof(tarnwick_facts, logical_size)) {
    return TARNWICK_ERROR_INVALID_ARGUMENT;
  }
  return tarnwick::withoutExceptions([&] {
    const tarnwick::DiscImage& disc = *image->image;
    tarnwick::ImageFacts found;
    if (int error = tarnwick::gatherImageFacts(disc, &found)) return error;
    tarnwick_facts all;
    std::memset(&all, 0, sizeof all);
    all.size = facts->size;
    all.kind = disc.isCompressed ? TARNWICK_KIND_QPK : image->partSet ? TARNWICK_KIND_PART_SET : TARNWICK_KIND_RAW;
    all.logical_size = disc.logicalSize;
    all.file_size = found.fileSize;
    all.block_size = found.blockSize;
    all.blocks = found.blocks;
    all.stored_blocks = found.storedBlocks;
    all.zero_blocks = found.zeroBlocks;
    all.parts = disc.parts.empty() ? 1 : static_cast<uint32_t>(disc.parts.size());
    all.damaged = found.damaged ? 1 : 0;
    // Only what the caller's record has room for: a program built against an older header
    // passes a smaller size.
    std::memcpy(facts, &all, std::min<std::size_t>(facts->size, sizeof all));
    return found.damaged ? int{TARNWICK_ERROR_DAMAGED} : 0;
  });
}

int tarnwick_info(const tarnwick_image* image, tarnwick_image_info* info) {
  if (image == nullptr || info == nullptr) return TARNWICK_ERROR_INVALID_ARGUMENT;
  tarnwick_facts facts{};
  facts.size = sizeof facts;
  int result = tarnwick_get_facts(image, &facts);
  if (result != 0 && result != TARNWICK_ERROR_DAMAGED) return result;
  // Padding included, so a program may compare two records byte for byte.
  std::memset(info, 0, sizeof *info);
  info->kind = facts.kind;
  info->logical_size = facts.logical_size;
  info->block_size = facts.block_size;
  info->blocks = facts.blocks;
  info->stored_blocks = facts.stored_blocks;
  info->parts = facts.parts;
  // As in 2.0, the facts of a damaged image are facts too; tarnwick_get_facts says damaged.
  return 0;
}

const char* tarnwick_part_path(const tarnwick_image* image, uint32_t index) {
  if (image == nullptr || index >= image->files.size()) return nullptr;
  return image->files[index].c_str();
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
