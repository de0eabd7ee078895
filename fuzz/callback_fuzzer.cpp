// Opens arbitrary bytes through the C interface twice, by path and through a read-at
// callback, and reads both at the same places: they must agree on every count, error and
// byte. The input's first byte picks an offset where the callback's file layer fails, and the
// read must then stop there with the layer's error, its bytes still the image's.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input_file.h"
#include "image/little_endian.h"
#include "tarnwick/tarnwick.h"

namespace {

constexpr std::uint32_t kMaxRead = 1 << 20;

struct Layer {
  const std::uint8_t* data;
  std::size_t size;
  std::int64_t failAt;  // a read touching this offset fails; -1 never
};

int readLayer(void* user, void* buffer, uint32_t length, int64_t offset, uint32_t* delivered) {
  const auto* layer = static_cast<const Layer*>(user);
  *delivered = 0;
  if (offset < 0) std::abort();  // the library never asks for a negative offset
  if (layer->failAt >= 0 && offset <= layer->failAt && layer->failAt < offset + length) return EIO;
  if (static_cast<std::uint64_t>(offset) >= layer->size) return 0;
  std::size_t count = std::min<std::size_t>(length, layer->size - static_cast<std::size_t>(offset));
  std::memcpy(buffer, layer->data + offset, count);
  *delivered = static_cast<uint32_t>(count);
  return 0;
}

void compareReads(tarnwick_image* byPath, tarnwick_image* byCallback, bool layerFails, std::int64_t offset,
                  std::uint32_t length, std::vector<unsigned char>& first, std::vector<unsigned char>& second) {
  length = std::min(length, kMaxRead);
  int firstError = 0;
  int secondError = 0;
  std::uint32_t firstCount = tarnwick_read(byPath, first.data(), length, offset, &firstError);
  std::uint32_t secondCount = tarnwick_read(byCallback, second.data(), length, offset, &secondError);
  if (firstCount > length || secondCount > length) std::abort();
  if (std::memcmp(first.data(), second.data(), std::min(firstCount, secondCount)) != 0) std::abort();
  if (!layerFails) {
    if (firstCount != secondCount || firstError != secondError) std::abort();
  } else if (secondCount > firstCount || (secondCount < firstCount && secondError != EIO)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzzing::MemoryFile file(data, size);
  int pathError = 0;
  int callbackError = 0;
  tarnwick_image* byPath = tarnwick_open(file.path.c_str(), &pathError);
  Layer whole{data, size, -1};
  tarnwick_image* byCallback = tarnwick_open_callbacks(readLayer, static_cast<int64_t>(size), &whole, &callbackError);
  if ((byPath == nullptr) != (byCallback == nullptr)) std::abort();
  if (byPath == nullptr) {
    if (pathError != callbackError) std::abort();
    return 0;
  }
  if (tarnwick_logical_size(byPath) != tarnwick_logical_size(byCallback)) std::abort();
  tarnwick_image_info pathInfo;
  tarnwick_image_info callbackInfo;
  if (tarnwick_info(byPath, &pathInfo) != 0 || tarnwick_info(byCallback, &callbackInfo) != 0 ||
      std::memcmp(&pathInfo, &callbackInfo, sizeof pathInfo) != 0) {
    std::abort();
  }

  std::vector<unsigned char> first(kMaxRead);
  std::vector<unsigned char> second(kMaxRead);
  const std::int64_t end = tarnwick_logical_size(byPath);
  const std::int64_t block = pathInfo.block_size != 0 ? pathInfo.block_size : 32768;
  const std::int64_t fixed[] = {0, 1, block - 1, block, block + 1, end - 1, end, end - block};
  for (int round = 0; round < 2; ++round) {
    // The second round's file layer fails at an offset the input picks.
    whole.failAt = round == 0 || size == 0 ? -1 : static_cast<std::int64_t>(data[0] * 131u % size);
    for (std::int64_t offset : fixed) {
      if (offset < 0) continue;
      compareReads(byPath, byCallback, whole.failAt >= 0, offset, static_cast<std::uint32_t>(block + 2), first, second);
    }
    for (std::size_t at = size; at >= 12 && at + 96 > size; at -= 12) {
      auto offset = static_cast<std::int64_t>(tarnwick::readLe64(data + at - 12) & 0x7FFFFFFFFFFFFFFF);
      if (end > 0) offset %= end;
      compareReads(byPath, byCallback, whole.failAt >= 0, offset, tarnwick::readLe32(data + at - 4), first, second);
    }
  }
  if (tarnwick_close(byPath) != 0 || tarnwick_close(byCallback) != 0) std::abort();
  return 0;
}
