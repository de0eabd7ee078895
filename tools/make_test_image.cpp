// Writes a generated disc image: make_test_image KIND SIZE PATH [SEED] [--dense]
//   KIND: disc (disc-like mix), random (all unique), zeros, patterns (distinct blocks that
//   share one digest), repeated (one random 1 MiB region over and over), sparse-disc (zeros
//   with a few unique blocks scattered through it).
// SIZE in bytes, or with a suffix K, M or G (powers of 1024). Zero runs are written as holes
// unless --dense is given.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/test_images.h"

using namespace tarnwick;

namespace {

bool parseSize(const char* text, std::int64_t* size) {
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (end == text || value < 0) return false;
  int shift = 0;
  if (*end == 'K') shift = 10;
  if (*end == 'M') shift = 20;
  if (*end == 'G') shift = 30;
  if (shift != 0) ++end;
  if (*end != '\0') return false;
  *size = static_cast<std::int64_t>(value) << shift;
  return true;
}

bool makeLayout(const std::string& kind, std::int64_t size, std::uint64_t seed, ImageLayout* layout) {
  if (kind == "disc") {
    *layout = discLikeLayout(size, seed);
  } else if (kind == "random") {
    *layout = {{RegionKind::random, size, seed, 0}};
  } else if (kind == "zeros") {
    *layout = {{RegionKind::zeros, size, 0, 0}};
  } else if (kind == "patterns") {
    *layout = {{RegionKind::patterns, size, seed, 0}};
  } else if (kind == "repeated") {
    constexpr std::int64_t kPeriod = 1 << 20;
    for (std::int64_t done = 0; done < size; done += kPeriod) {
      layout->push_back({RegionKind::random, std::min(kPeriod, size - done), seed, 0});
    }
  } else if (kind == "sparse-disc") {
    // A unique block about every 1 GiB, zeros between.
    constexpr std::int64_t kGap = std::int64_t{1} << 30;
    std::uint64_t block = 0;
    for (std::int64_t done = 0; done < size;) {
      std::int64_t gap = std::min(kGap - 32768 * static_cast<std::int64_t>(block % 7), size - done);
      layout->push_back({RegionKind::zeros, gap, 0, 0});
      done += gap;
      std::int64_t data = std::min<std::int64_t>(32768, size - done);
      if (data > 0) layout->push_back({RegionKind::random, data, seed * 7919 + block++, 0});
      done += data;
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t size = 0;
  if (argc < 4 || !parseSize(argv[2], &size)) {
    std::fprintf(stderr, "usage: make_test_image disc|random|zeros|patterns|repeated|sparse-disc SIZE PATH [SEED] [--dense]\n");
    return 2;
  }
  std::uint64_t seed = 1;
  bool dense = false;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dense") == 0) {
      dense = true;
    } else {
      seed = std::strtoull(argv[i], nullptr, 10);
    }
  }
  ImageLayout layout;
  if (!makeLayout(argv[1], size, seed, &layout)) {
    std::fprintf(stderr, "make_test_image: unknown kind %s\n", argv[1]);
    return 2;
  }
  if (!writeImageFile(argv[3], layout, !dense)) {
    std::fprintf(stderr, "make_test_image: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
