/*
 * Produces reproducible disc images from a layout, a list of regions laid end to end. Each byte
 * depends only on its region's kind, seed or value and its offset from the region's start, so a
 * range can be rendered alone and still match the whole image. renderImageBytes fills a window
 * that may span regions, while writeImageFile streams a layout to disk through a fixed buffer.
 * discLikeLayout only describes regions; rendering happens later.
 */
#include "tools/test_images.h"

#include <algorithm>
#include <cstring>

#include "platform/file.h"

namespace tarnwick {
namespace {

// The SplitMix64 step: neighbouring inputs give unrelated words, and distinct inputs give distinct
// ones. The arithmetic relies on unsigned wrap-around.
std::uint64_t mix(std::uint64_t value) {
  value += 0x9E3779B97F4A7C15ull;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

// One region's bytes [offset, offset + size), offset relative to the region start.
void renderRegion(const ImageRegion& region, std::int64_t offset, unsigned char* out,
                  std::size_t size) {
  switch (region.kind) {
    case RegionKind::zeros:
      std::memset(out, 0, size);
      return;
    case RegionKind::fill:
      std::memset(out, region.value, size);
      return;
    case RegionKind::random:
      for (std::size_t i = 0; i < size;) {
        std::int64_t position = offset + static_cast<std::int64_t>(i);
        // One word covers eight bytes, lowest byte first, so byte 13 is byte 5 of word 1. A
        // request for 10 bytes at offset 13 takes 3 from that word and 7 from the next, giving the
        // same bytes however a region is divided.
        std::uint64_t word = mix(region.seed * 0x100000001B3ull + static_cast<std::uint64_t>(position / 8));
        std::size_t within = static_cast<std::size_t>(position % 8);
        std::size_t take = std::min<std::size_t>(8 - within, size - i);
        for (std::size_t k = 0; k < take; ++k) out[i + k] = static_cast<unsigned char>(word >> (8 * (within + k)));
        i += take;
      }
      return;
    case RegionKind::patterns:
      for (std::size_t i = 0; i < size; ++i) {
        std::int64_t position = offset + static_cast<std::int64_t>(i);
        std::uint64_t block = static_cast<std::uint64_t>(position / 32768);
        // A block repeats four words, 32 bytes, throughout, and block * 4 gives each block its own
        // four. Position 32808 lies in block 1, where 32808 % 32 = 8 selects word 4 + 1 = 5.
        std::uint64_t word = mix(region.seed * 0x100000001B3ull + block * 4 + (position % 32) / 8);
        out[i] = static_cast<unsigned char>(word >> (8 * (position % 8)));
      }
      return;
  }
}

}  // namespace

std::int64_t layoutSize(const ImageLayout& layout) {
  std::int64_t size = 0;
  for (const ImageRegion& region : layout) size += region.length;
  return size;
}

void renderImageBytes(const ImageLayout& layout, std::int64_t offset, unsigned char* out,
                      std::size_t size) {
  std::int64_t regionStart = 0;
  for (const ImageRegion& region : layout) {
    std::int64_t regionEnd = regionStart + region.length;
    std::int64_t end = offset + static_cast<std::int64_t>(size);
    // Both ranges exclude their end. For a region at 100 to 200 and a window of 100 bytes from
    // 150, this renders 50 bytes from region offset 50 to the start of out. Bytes of the window
    // past the layout's end are left untouched.
    if (regionEnd > offset && regionStart < end) {
      std::int64_t from = std::max(offset, regionStart);
      std::int64_t to = std::min(end, regionEnd);
      renderRegion(region, from - regionStart, out + (from - offset), static_cast<std::size_t>(to - from));
    }
    regionStart = regionEnd;
  }
}

std::vector<unsigned char> renderImage(const ImageLayout& layout) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(layoutSize(layout)));
  renderImageBytes(layout, 0, bytes.data(), bytes.size());
  return bytes;
}

bool writeImageFile(const std::string& path, const ImageLayout& layout, bool sparseZeros) {
  PlatformFile file;
  FileIdentity identity;
  // Returning here skips the removal below, so a file this call did not create is left alone.
  if (createFileExclusively(path.c_str(), &file, &identity) != 0) return false;
  constexpr std::size_t kBufferSize = 1 << 20;
  std::vector<unsigned char> buffer(kBufferSize);
  bool ok = true;
  std::int64_t regionStart = 0;
  for (const ImageRegion& region : layout) {
    // A skipped zero region still advances regionStart, so later writes land past it and leave a
    // gap that reads as zeros.
    if (!(sparseZeros && region.kind == RegionKind::zeros)) {
      for (std::int64_t done = 0; ok && done < region.length;) {
        auto size = static_cast<std::size_t>(std::min<std::int64_t>(kBufferSize, region.length - done));
        renderRegion(region, done, buffer.data(), size);
        ok = writeFileAt(file, buffer.data(), size, regionStart + done) == 0;
        done += static_cast<std::int64_t>(size);
      }
    }
    regionStart += region.length;
  }
  // Sets the full length even when the layout ends in skipped zeros, which no write has reached.
  ok = ok && resizeFile(file, regionStart) == 0;
  // closeFile stands first so that it runs after a failed write too, and its own failure also
  // counts.
  ok = closeFile(&file) == 0 && ok;
  if (!ok) removeFile(path.c_str());
  return ok;
}

ImageLayout discLikeLayout(std::int64_t size, std::uint64_t seed) {
  // One "cycle" per 256 MiB, shaped like a real dump: 41% unique data, 4% a repeat of the
  // cycle's data, 52% zeros, 3% 0xFF padding, and the odd tail as more unique data. The
  // first four parts are whole 32 KiB blocks, so the repeat starts on a block boundary and
  // its blocks equal the cycle's first ones.
  constexpr std::int64_t kCycle = std::int64_t{256} << 20;
  constexpr std::int64_t kBlock = 32768;
  auto wholeBlocks = [](std::int64_t length) { return length - length % kBlock; };
  ImageLayout layout;
  std::int64_t remaining = size;
  for (std::uint64_t cycle = 0; remaining > 0; ++cycle) {
    std::int64_t cycleSize = std::min(kCycle, remaining);
    // Each cycle uses two seeds, this one and the next for its tail: seed 1 gives 1001 and 1002,
    // then 1003 and 1004.
    std::uint64_t dataSeed = seed * 1000 + cycle * 2 + 1;
    std::int64_t parts[5] = {wholeBlocks(cycleSize * 41 / 100), wholeBlocks(cycleSize * 4 / 100),
                             wholeBlocks(cycleSize * 52 / 100), wholeBlocks(cycleSize * 3 / 100), 0};
    // The tail takes what rounding left over. A 1 MiB cycle gets 13, 1, 16 and 0 whole blocks,
    // which leaves 65536 bytes; parts of length zero are harmless.
    parts[4] = cycleSize - parts[0] - parts[1] - parts[2] - parts[3];
    layout.push_back({RegionKind::random, parts[0], dataSeed, 0});
    // The same seed is enough for a repeat because random bytes count from their own region's
    // start.
    layout.push_back({RegionKind::random, parts[1], dataSeed, 0});
    layout.push_back({RegionKind::zeros, parts[2], 0, 0});
    layout.push_back({RegionKind::fill, parts[3], 0, 0xFF});
    layout.push_back({RegionKind::random, parts[4], dataSeed + 1, 0});
    remaining -= cycleSize;
  }
  return layout;
}

}  // namespace tarnwick
