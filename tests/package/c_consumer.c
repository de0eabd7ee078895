/* c_consumer IMAGE OFFSET LENGTH OUT: reads LENGTH logical bytes at OFFSET through the C
 * interface, writes those delivered to OUT and prints "COUNT ERROR KIND PARTS DAMAGED". It also
 * checks the later calls against the 2.0 ones: the facts, the files' paths, the hashes of the
 * open image against those by path, and the growing record of digests against the fixed one. */
#include <string.h>
#include <stdio.h>
#include <stdlib.h>

#include <tarnwick/tarnwick.h>

int main(int argc, char** argv) {
  int error = 0;
  tarnwick_image* image;
  tarnwick_image_info info;
  tarnwick_facts facts;
  tarnwick_hashes byPath;
  tarnwick_hashes ofOpen;
  tarnwick_digests digests;
  int factsResult;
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
  facts.size = sizeof facts;
  factsResult = tarnwick_get_facts(image, &facts);
  if ((factsResult == TARNWICK_ERROR_DAMAGED) != (facts.damaged == 1) || (factsResult != 0 && !facts.damaged) ||
      facts.kind != info.kind || facts.parts != info.parts || facts.stored_blocks != info.stored_blocks ||
      facts.logical_size != info.logical_size) {
    return 8;
  }
  if (tarnwick_part_path(image, 0) == NULL || tarnwick_part_path(image, facts.parts) != NULL ||
      (facts.parts == 1 && strcmp(tarnwick_part_path(image, 0), argv[1]) != 0)) {
    return 9;
  }
  if (tarnwick_hash(argv[1], &byPath, NULL, NULL) != tarnwick_hash_image(image, &ofOpen, NULL, NULL) ||
      (!facts.damaged && memcmp(&byPath, &ofOpen, sizeof byPath) != 0)) {
    return 10;
  }
  digests.size = sizeof digests;
  if (!facts.damaged && (tarnwick_hash_digests(image, &digests, NULL, NULL) != 0 ||
                         digests.crc32[0] != (unsigned char)(byPath.crc32 >> 24) ||
                         digests.crc32[3] != (unsigned char)byPath.crc32 ||
                         memcmp(digests.sha1, byPath.sha1, sizeof digests.sha1) != 0)) {
    return 11;
  }
  length = strtoul(argv[3], NULL, 10);
  bytes = malloc(length > 0 ? length : 1);
  if (bytes == NULL) return 5;
  count = tarnwick_read(image, bytes, (uint32_t)length, strtoll(argv[2], NULL, 10), &error);
  out = fopen(argv[4], "wb");
  if (out == NULL || fwrite(bytes, 1, count, out) != count || fclose(out) != 0) return 6;
  free(bytes);
  printf("%lu %d %d %lu %d\n", (unsigned long)count, error, info.kind, (unsigned long)info.parts, facts.damaged);
  return tarnwick_close(image) == 0 ? 0 : 7;
}
