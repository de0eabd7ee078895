// cpp_consumer IMAGE OFFSET LENGTH OUT: the C consumer's job through the C++ face.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <tarnwick/tarnwick.hpp>

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  int error = 0;
  tarnwick::Image image = tarnwick::Image::open(argv[1], &error);
  if (!image) {
    std::fprintf(stderr, "%s\n", tarnwick_strerror(error));
    return 3;
  }
  tarnwick_image_info info{};
  if (!image.info(&info) || info.logical_size != image.logicalSize()) return 4;
  tarnwick_facts facts{};
  int factsResult = image.facts(&facts);
  // Damage must show both ways or neither: the error code and the flag have to agree. Part indexes
  // run from 0 to parts - 1, so a one-part image has a path at 0 and null at 1.
  if ((factsResult == TARNWICK_ERROR_DAMAGED) != (facts.damaged == 1) || facts.kind != info.kind ||
      facts.parts != info.parts || image.partPath(0) == nullptr || image.partPath(facts.parts) != nullptr) {
    return 8;
  }
  std::vector<unsigned char> bytes(std::strtoul(argv[3], nullptr, 10));
  tarnwick::Read read = image.read(bytes.data(), static_cast<std::uint32_t>(bytes.size()), std::atoll(argv[2]));
  std::ofstream out(argv[4], std::ios::binary);
  // A short read is not a failure here: just the bytes delivered are written, and its error goes
  // into the printed line.
  out.write(reinterpret_cast<const char*>(bytes.data()), read.count);
  // Buffered bytes must go out before the check; a failed open shows here too, since the stream
  // stays failed.
  if (!out.flush()) return 6;
  std::printf("%lu %d %d %lu %d\n", static_cast<unsigned long>(read.count), read.error, info.kind,
              static_cast<unsigned long>(info.parts), facts.damaged);
  return image.close() == 0 ? 0 : 7;
}
