/* threaded_consumer IMAGE RAW: eight threads read random 64 KiB pieces of one open image at
 * once and compare each with the raw file's bytes. Built with ThreadSanitizer. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tarnwick/tarnwick.h>

#define THREADS 8
#define READS 300
#define PIECE 65536

/* Set by main before the first thread starts and left alone until all are joined, so the threads
   share these three without a lock. */
static tarnwick_image* image;
static unsigned char* raw;
static long rawSize;

static void* readPieces(void* seedPointer) {
  /* The seed travels in the pointer's value, 1 to 8, and rand_r keeps its state in this local, so
     each thread repeats its own sequence on every run. */
  unsigned int seed = (unsigned int)(size_t)seedPointer;
  unsigned char* piece = malloc(PIECE);
  long wrong = 0;
  int i;
  for (i = 0; i < READS && piece != NULL; ++i) {
    long offset = (long)(rand_r(&seed) % (unsigned int)rawSize);
    int error = 0;
    uint32_t count = tarnwick_read(image, piece, PIECE, offset, &error);
    /* A piece that crosses the end comes back short: with 100000 raw bytes and offset 90000, 10000
       are expected. */
    long expected = rawSize - offset < PIECE ? rawSize - offset : PIECE;
    if ((long)count != expected || error != 0 || memcmp(piece, raw + offset, count) != 0) ++wrong;
  }
  free(piece);
  /* Without a buffer the loop never runs and wrong stays 0, so 1 is returned to make the run fail. */
  return (void*)(size_t)(piece == NULL ? 1 : wrong);
}

int main(int argc, char** argv) {
  pthread_t threads[THREADS];
  long wrong = 0;
  int error = 0;
  int i;
  FILE* file;
  if (argc != 3) return 2;
  file = fopen(argv[2], "rb");
  /* An empty raw file is refused because readPieces takes offsets modulo rawSize. */
  if (file == NULL || fseek(file, 0, SEEK_END) != 0 || (rawSize = ftell(file)) <= 0) return 3;
  raw = malloc((size_t)rawSize);
  rewind(file);
  if (raw == NULL || fread(raw, 1, (size_t)rawSize, file) != (size_t)rawSize) return 3;
  fclose(file);
  image = tarnwick_open(argv[1], &error);
  if (image == NULL) return 4;
  for (i = 0; i < THREADS; ++i) pthread_create(&threads[i], NULL, readPieces, (void*)(size_t)(i + 1));
  for (i = 0; i < THREADS; ++i) {
    void* result;
    pthread_join(threads[i], &result);
    wrong += (long)(size_t)result;
  }
  printf("%d threads, %ld wrong reads\n", THREADS, wrong);
  free(raw);
  return tarnwick_close(image) == 0 && wrong == 0 ? 0 : 1;
}
