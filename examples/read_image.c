/* Opens any Wii U disc image through libtarnwick (a .wud, the first part of a part set, a
 * .qpk), says what it is, reads a range of its logical bytes and, when the read stops short,
 * says why.
 *
 *   cc read_image.c $(pkg-config --cflags --libs tarnwick) -o read_image
 *   ./read_image game.qpk [OFFSET [LENGTH]]
 */
#include <stdio.h>
#include <stdlib.h>

#include <tarnwick/tarnwick.h>

static const char* kindName(int kind) {
  return kind == TARNWICK_KIND_QPK ? "qpk" : kind == TARNWICK_KIND_PART_SET ? "part set" : "raw";
}

int main(int argc, char** argv) {
  int error = 0;
  tarnwick_image* image;
  tarnwick_image_info info;
  int64_t offset;
  uint32_t length;
  uint32_t got;
  uint32_t i;
  unsigned long sum = 0;
  unsigned char* buffer;
  int status;

  if (argc < 2 || argc > 4) {
    fprintf(stderr, "usage: %s IMAGE [OFFSET [LENGTH]]\n", argv[0]);
    return 2;
  }
  image = tarnwick_open(argv[1], &error);
  if (image == NULL) {
    fprintf(stderr, "%s: %s\n", argv[1], tarnwick_strerror(error));
    return 1;
  }
  tarnwick_info(image, &info);
  printf("%s: %s, %lld bytes in %lu file(s)\n", argv[1], kindName(info.kind), (long long)info.logical_size,
         (unsigned long)info.parts);
  if (info.kind == TARNWICK_KIND_QPK) {
    printf("%lu blocks of %lu bytes, %lu stored\n", (unsigned long)info.blocks, (unsigned long)info.block_size,
           (unsigned long)info.stored_blocks);
  }

  offset = argc > 2 ? strtoll(argv[2], NULL, 10) : 0;
  length = argc > 3 ? (uint32_t)strtoul(argv[3], NULL, 10) : 65536;
  buffer = malloc(length > 0 ? length : 1);
  if (buffer == NULL) {
    tarnwick_close(image);
    return 1;
  }
  /* The count is always the image's own bytes from offset on; a short one says why. */
  got = tarnwick_read(image, buffer, length, offset, &error);
  for (i = 0; i < got; ++i) sum += buffer[i];
  printf("read %lu bytes at %lld, byte sum %lu\n", (unsigned long)got, (long long)offset, sum);
  status = 0;
  if (got < length) {
    printf("stopped: %s\n", error != 0 ? tarnwick_strerror(error) : "the end of the image");
    if (error != 0) status = 1;
  }
  free(buffer);
  if (tarnwick_close(image) != 0) status = 1;
  return status;
}
