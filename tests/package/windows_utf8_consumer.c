/* utf8_consumer IMAGE: opens IMAGE through the DLL by its UTF-8 path, as the header asks on
 * Windows, and prints "LOGICAL_SIZE KIND". */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <tarnwick/tarnwick.h>

int wmain(int argc, wchar_t** argv) {
  char path[4096];
  int error = 0;
  tarnwick_image* image;
  tarnwick_image_info info;
  if (argc != 2) return 2;
  if (WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, path, sizeof path, NULL, NULL) == 0) return 3;
  image = tarnwick_open(path, &error);
  if (image == NULL) {
    printf("%s\n", tarnwick_strerror(error));
    return 4;
  }
  if (tarnwick_info(image, &info) != 0) return 5;
  printf("%lld %d\n", (long long)info.logical_size, info.kind);
  return tarnwick_close(image) == 0 ? 0 : 6;
}
