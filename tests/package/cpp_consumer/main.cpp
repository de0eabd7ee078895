// cpp_consumer IMAGE SIZE OFFSET LENGTH: checks the image's size and kind, then writes LENGTH
// logical bytes from OFFSET to standard output.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "image/disc_image.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  tarnwick::OwnedDiscImage image(tarnwick::openDiscImage(argv[1]));
  if (!image || !image->isCompressed || image->logicalSize != std::atoll(argv[2])) return 3;
  std::vector<unsigned char> bytes(std::strtoul(argv[4], nullptr, 10));
  tarnwick::ImageRead read = tarnwick::readDiscImageChecked(image.get(), bytes.data(),
                                                            static_cast<std::uint32_t>(bytes.size()), std::atoll(argv[3]));
  if (read.error != 0) return 4;
  return std::fwrite(bytes.data(), 1, read.count, stdout) == read.count ? 0 : 5;
}
