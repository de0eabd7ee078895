#include "image/tarnwick_reader.h"

#include <cerrno>
#include <new>

#include "image/disc_image.h"
#include "image/part_set.h"

// The C handle is the reader's own record.
struct tarnwick_image {
  tarnwick::DiscImage* image;
};

extern "C" {

tarnwick_image* tarnwick_open(const char* path, int* error) {
  int systemError = 0;
  tarnwick::DiscImage* image = path == nullptr ? nullptr : tarnwick::openImageOrPartSet(path, &systemError);
  if (error != nullptr) *error = systemError;
  if (image == nullptr) return nullptr;
  auto* handle = new (std::nothrow) tarnwick_image{image};
  if (handle == nullptr) {
    tarnwick::closeDiscImage(image);
    if (error != nullptr) *error = ENOMEM;
  }
  return handle;
}

int64_t tarnwick_logical_size(const tarnwick_image* image) { return image->image->logicalSize; }

int tarnwick_is_compressed(const tarnwick_image* image) { return image->image->isCompressed ? 1 : 0; }

uint32_t tarnwick_read(const tarnwick_image* image, void* buffer, uint32_t length, int64_t offset, int* error) {
  tarnwick::ImageRead read = tarnwick::readDiscImageChecked(image->image, buffer, length, offset);
  if (error != nullptr) *error = read.error;
  return read.count;
}

int tarnwick_close(tarnwick_image* image) {
  if (image == nullptr) return 0;
  int error = tarnwick::closeDiscImageReporting(image->image);
  delete image;
  return error;
}

}  // extern "C"
