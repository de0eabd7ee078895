// A header-only C++17 face for the C interface of tarnwick.h: an image that closes itself,
// and reads into spans where the compiler has them (C++20). Nothing here is compiled into
// the library, so it adds nothing to its ABI.
#ifndef TARNWICK_TARNWICK_HPP
#define TARNWICK_TARNWICK_HPP

#include <cstddef>
#include <cstdint>
#include <utility>

#if __cplusplus >= 202002L
#include <span>
#endif

#include "tarnwick/tarnwick.h"

namespace tarnwick {

// What a read delivered: count bytes of the image from the offset on; when fewer than asked,
// error says why (0 at the image's end).
struct Read {
  std::uint32_t count = 0;
  int error = 0;
};

class Image {
 public:
  Image() = default;
  explicit Image(tarnwick_image* image) : image_(image) {}
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  Image(Image&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
  Image& operator=(Image&& other) noexcept {
    std::swap(image_, other.image_);
    return *this;
  }
  ~Image() { tarnwick_close(image_); }

  // Opens path; on failure the image is empty and *error (when given) says why.
  static Image open(const char* path, int* error = nullptr) { return Image(tarnwick_open(path, error)); }

  explicit operator bool() const { return image_ != nullptr; }
  tarnwick_image* get() const { return image_; }

  std::int64_t logicalSize() const { return tarnwick_logical_size(image_); }
  bool isCompressed() const { return tarnwick_is_compressed(image_) != 0; }

  // Fills info; false for an empty image.
  bool info(tarnwick_image_info* info) const { return tarnwick_info(image_, info) == 0; }

  // Added in 2.1: every fact, and whether the image is damaged; the result of
  // tarnwick_get_facts (0, TARNWICK_ERROR_DAMAGED with the facts filled, or a read's error).
  int facts(tarnwick_facts* facts) const {
    facts->size = sizeof *facts;
    return tarnwick_get_facts(image_, facts);
  }

  // Added in 2.1: the path of file index (from 0), or null.
  const char* partPath(std::uint32_t index) const { return tarnwick_part_path(image_, index); }

  Read read(void* buffer, std::uint32_t length, std::int64_t offset) const {
    Read read;
    read.count = tarnwick_read(image_, buffer, length, offset, &read.error);
    return read;
  }

#if __cplusplus >= 202002L
  // At most 4 GiB - 1 at a time, as the C interface reads.
  Read read(std::span<std::byte> buffer, std::int64_t offset) const {
    auto length = buffer.size() > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(buffer.size());
    return read(buffer.data(), length, offset);
  }
#endif

  // Closes now; returns the close's error (0 or the system's error number).
  int close() { return tarnwick_close(std::exchange(image_, nullptr)); }

 private:
  tarnwick_image* image_ = nullptr;
};

}  // namespace tarnwick

#endif
