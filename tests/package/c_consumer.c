/* c_consumer IMAGE SIZE OFFSET LENGTH: the same as the C++ consumer, through the C interface. */
#include <stdio.h>
#include <stdlib.h>

#include "image/tarnwick_reader.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  int error = 0;
  tarnwick_image* image = tarnwick_open(argv[1], &error);
  if (image == NULL || !tarnwick_is_compressed(image) || tarnwick_logical_size(image) != atoll(argv[2])) return 3;
  unsigned long length = strtoul(argv[4], NULL, 10);
  unsigned char* bytes = malloc(length);
  uint32_t count = tarnwick_read(image, bytes, (uint32_t)length, atoll(argv[3]), &error);
  if (error != 0) return 4;
  int written = fwrite(bytes, 1, count, stdout) == count;
  free(bytes);
  return tarnwick_close(image) == 0 && written ? 0 : 5;
}
