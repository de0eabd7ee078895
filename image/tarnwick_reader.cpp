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
  int systemError = EINVAL;
  tarnwick::DiscImage* image = nullptr;
  if (path != nullptr) {
    try {
      image = tarnwick::openImageOrPartSet(path, &systemError);
    } catch (const std::bad_alloc&) {  // nothing may cross into a C caller
      systemError = ENOMEM;
    }
  }
  if (error != nullptr) *error = image == nullptr ? systemError : 0;
  if (image == nullptr) return nullptr;
  auto* handle = new (std::nothrow) tarnwick_image{image};
  if (handle == nullptr) {
    tarnwick::closeDiscImage(image);
    if (error != nullptr) *error = ENOMEM;
  }
  return handle;
}

int64_t tarnwick_logical_size(const tarnwick_image* image) { return image == nullptr ? -1 : image->image->logicalSize; }

int tarnwick_is_compressed(const tarnwick_image* image) {
  return image != nullptr && image->image->isCompressed ? 1 : 0;
}

uint32_t tarnwick_read(const tarnwick_image* image, void* buffer, uint32_t length, int64_t offset, int* error) {
  // An argument no read can serve is told apart from the end of the image.
  if (image == nullptr || (buffer == nullptr && length > 0) || offset < 0) {
    if (error != nullptr) *error = EINVAL;
    return 0;
  }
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
