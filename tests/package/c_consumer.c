/* c_consumer IMAGE OFFSET LENGTH OUT: reads LENGTH logical bytes at OFFSET through the C
 * interface, writes those delivered to OUT and prints "COUNT ERROR KIND PARTS". */
#include <stdio.h>
#include <stdlib.h>

#include <tarnwick/tarnwick.h>

int main(int argc, char** argv) {
  int error = 0;
  tarnwick_image* image;
  tarnwick_image_info info;
  unsigned long length;
  unsigned char* bytes;
  uint32_t count;
  FILE* out;
  if (argc != 5) return 2;
  image = tarnwick_open(argv[1], &error);
  if (image == NULL) {
    fprintf(stderr, "%s\n", tarnwick_strerror(error));
    return 3;
  }
  if (tarnwick_info(image, &info) != 0 || info.logical_size != tarnwick_logical_size(image)) return 4;
  length = strtoul(argv[3], NULL, 10);
  bytes = malloc(length > 0 ? length : 1);
  if (bytes == NULL) return 5;
  count = tarnwick_read(image, bytes, (uint32_t)length, strtoll(argv[2], NULL, 10), &error);
  out = fopen(argv[4], "wb");
  if (out == NULL || fwrite(bytes, 1, count, out) != count || fclose(out) != 0) return 6;
  free(bytes);
  printf("%lu %d %d %lu\n", (unsigned long)count, error, info.kind, (unsigned long)info.parts);
  return tarnwick_close(image) == 0 ? 0 : 7;
}
