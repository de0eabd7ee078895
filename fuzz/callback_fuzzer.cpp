// Opens arbitrary bytes through the C interface twice, by path and through a read-at
// callback, and reads both at the same places: they must agree on every count, error and
// byte. The input's first byte picks an offset where the callback's file layer fails, and the
// read must then stop there with the layer's error, its bytes still the image's. Then the
// bytes are opened once more through a host that declares another size (below 32 bytes,
// smaller or larger than what it holds) and may serve more than it declared or claim more than
// was asked: the library must never ask it for a byte outside [0, declared size).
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

// A host that declares declared bytes: any request outside [0, declared) ends the run.
struct BoundedHost {
  const std::uint8_t* data;
  std::size_t held;
  std::int64_t declared;
  bool servesBeyond;  // serves what it holds past the declared size, too
  bool claimsMore;    // says it delivered more than was asked
};

int readBounded(void* user, void* buffer, uint32_t length, int64_t offset, uint32_t* delivered) {
  const auto* host = static_cast<const BoundedHost*>(user);
  *delivered = 0;
  if (offset < 0 || length > host->declared || offset > host->declared - length) std::abort();
  std::uint64_t available = host->servesBeyond ? host->held : std::min<std::uint64_t>(host->held, host->declared);
  if (static_cast<std::uint64_t>(offset) >= available) return 0;
  auto count = static_cast<uint32_t>(std::min<std::uint64_t>(length, available - static_cast<std::uint64_t>(offset)));
  std::memcpy(buffer, host->data + offset, count);
  *delivered = host->claimsMore ? length + 4096 : count;
  return 0;
}

void readThroughBoundedHost(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return;
  const std::uint8_t pick = data[size - 1];
  std::int64_t declared = static_cast<std::int64_t>(size);
  if (pick < 64) {
    declared = pick % 32;  // no image at all
  } else if (pick < 160) {
    declared = static_cast<std::int64_t>(size) * (pick - 64) / 96;  // less than it holds
  } else if (pick < 224) {
    declared = static_cast<std::int64_t>(size) + (pick - 160) * 4099;  // more than it holds
  }
  BoundedHost host{data, size, declared, (data[size - 2] & 1) != 0, (data[size - 2] & 2) != 0};
  int error = 0;
  tarnwick_image* image = tarnwick_open_callbacks(readBounded, declared, &host, &error);
  if (declared < 32 && image != nullptr) std::abort();
  if (image == nullptr) return;
  std::vector<unsigned char> buffer(kMaxRead);
  const std::int64_t end = tarnwick_logical_size(image);
  for (std::int64_t offset : {std::int64_t{0}, end / 3, end - 40000, end - 1}) {
    if (offset < 0) continue;
    int readError = 0;
    std::uint32_t count = tarnwick_read(image, buffer.data(), kMaxRead, offset, &readError);
    if (count > kMaxRead || readError < TARNWICK_ERROR_HASH_LIBRARY) std::abort();
  }
  tarnwick_image_info info;
  tarnwick_info(image, &info);
  if (tarnwick_close(image) != 0) std::abort();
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
  readThroughBoundedHost(data, size);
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
