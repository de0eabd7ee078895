// Opens arbitrary bytes as an image and reads at arbitrary offsets and lengths. The reads are
// chosen by the input's own bytes, plus the places where damage usually shows: both ends of
// the image and the block boundaries.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input_file.h"
#include "image/disc_image.h"
#include "image/little_endian.h"

using namespace tarnwick;

namespace {

constexpr std::uint32_t kMaxRead = 1 << 20;

void checkRead(DiscImage* image, std::vector<unsigned char>& buffer, std::int64_t offset, std::uint32_t length) {
  length = std::min(length, kMaxRead);
  std::uint32_t got = readDiscImage(image, buffer.data(), length, offset);
  std::int64_t available = offset < 0 || offset >= image->logicalSize ? 0 : image->logicalSize - offset;
  if (got > length || got > available) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::MemoryFile file(data, size);
  OwnedDiscImage image(openDiscImage(file.path.c_str()));
  if (!image) return 0;
  if (image->logicalSize < 0) std::abort();
  if (image->isCompressed && (image->sectorSize < 256 || !image->sectorMap) && image->sectorCount != 0) std::abort();
  std::vector<unsigned char> buffer(kMaxRead);
  const std::int64_t end = image->logicalSize;
  const std::int64_t block = image->isCompressed ? image->sectorSize : 32768;
  const std::int64_t fixed[] = {0, 1, block - 1, block, block + 1, end - 1, end, end + 1, end - block};
  for (std::int64_t offset : fixed) checkRead(image.get(), buffer, offset, static_cast<std::uint32_t>(block + 2));
  // The input's last bytes, in groups of 12, pick further reads.
  for (std::size_t at = size; at >= 12 && at + 96 > size; at -= 12) {
    std::int64_t offset = static_cast<std::int64_t>(readLe64(data + at - 12));
    std::uint32_t length = readLe32(data + at - 4);
    if (end > 0 && (offset < 0 || offset >= end)) offset = static_cast<std::int64_t>(static_cast<std::uint64_t>(offset) % static_cast<std::uint64_t>(end));
    checkRead(image.get(), buffer, offset, length);
  }
  return 0;
}
