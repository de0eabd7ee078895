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

struct Input {
  const std::uint8_t* data;
  std::size_t size;
};

// Where logical byte `offset` lives in the file, worked out from the raw bytes alone, so
// the reader's own arithmetic is checked against an independent one. -1: nowhere.
std::int64_t referenceFileOffset(const Input& input, const DiscImage& image, std::int64_t offset) {
  if (!image.isCompressed) return offset;
  std::uint64_t sectorSize = readLe32(input.data + 8);
  std::uint64_t block = static_cast<std::uint64_t>(offset) / sectorSize;
  std::uint64_t entryAt = 32 + 4 * block;
  if (entryAt + 4 > input.size) return -1;
  std::uint64_t count = static_cast<std::uint64_t>(image.logicalSize) / sectorSize +
                        (static_cast<std::uint64_t>(image.logicalSize) % sectorSize != 0);
  std::uint64_t dataOffset = (32 + 4 * count + sectorSize - 1) / sectorSize * sectorSize;
  return static_cast<std::int64_t>(dataOffset + readLe32(input.data + entryAt) * sectorSize +
                                   static_cast<std::uint64_t>(offset) % sectorSize);
}

// Reads and checks: never more than asked or than the image holds, and the count is exactly
// the run of bytes from offset on that the file holds, each delivered right, up to the first
// byte it does not hold.
void checkRead(const Input& input, DiscImage* image, std::vector<unsigned char>& buffer, std::int64_t offset,
               std::uint32_t length) {
  length = std::min(length, kMaxRead);
  std::uint32_t got = readDiscImage(image, buffer.data(), length, offset);
  std::int64_t available = offset < 0 || offset >= image->logicalSize ? 0 : image->logicalSize - offset;
  if (got > length || got > available) std::abort();
  std::int64_t checked = std::min<std::int64_t>(length, available);
  const std::int64_t sectorSize = image->isCompressed ? image->sectorSize : checked;
  std::int64_t held = 0;  // bytes from offset on that the file holds, without a gap
  for (std::int64_t i = 0; i < checked;) {
    // One block's piece at a time: its bytes lie together in the file.
    std::int64_t position = offset + i;
    std::int64_t piece = std::min(checked - i, sectorSize - (image->isCompressed ? position % sectorSize : 0));
    std::int64_t at = referenceFileOffset(input, *image, position);
    if (at < 0 || static_cast<std::uint64_t>(at) >= input.size) break;
    std::int64_t inFile = std::min<std::int64_t>(piece, static_cast<std::int64_t>(input.size) - at);
    std::int64_t counted = std::min<std::int64_t>(inFile, std::max<std::int64_t>(0, got - i));
    if (std::memcmp(buffer.data() + i, input.data + at, static_cast<std::size_t>(counted)) != 0) std::abort();
    held += inFile;
    if (inFile < piece) break;
    i += piece;
  }
  if (got != held) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::MemoryFile file(data, size);
  OwnedDiscImage image(openDiscImage(file.path.c_str()));
  if (!image) return 0;
  if (image->logicalSize < 0) std::abort();
  if (image->isCompressed && (image->sectorSize < 256 || !image->sectorMap) && image->blockCount != 0) std::abort();
  std::vector<unsigned char> buffer(kMaxRead);
  const Input input{data, size};
  const std::int64_t end = image->logicalSize;
  const std::int64_t block = image->isCompressed ? image->sectorSize : 32768;
  const std::int64_t fixed[] = {0, 1, block - 1, block, block + 1, end - 1, end, end + 1, end - block};
  for (std::int64_t offset : fixed) checkRead(input, image.get(), buffer, offset, static_cast<std::uint32_t>(block + 2));
  // The input's last bytes, in groups of 12, pick further reads.
  for (std::size_t at = size; at >= 12 && at + 96 > size; at -= 12) {
    std::int64_t offset = static_cast<std::int64_t>(readLe64(data + at - 12));
    std::uint32_t length = readLe32(data + at - 4);
    if (end > 0 && (offset < 0 || offset >= end)) offset = static_cast<std::int64_t>(static_cast<std::uint64_t>(offset) % static_cast<std::uint64_t>(end));
    checkRead(input, image.get(), buffer, offset, length);
  }
  return 0;
}
