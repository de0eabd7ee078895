/* The image reader for C programs and other languages' foreign-function interfaces: opens a
 * raw image (.wud), a part set (its first part, game_part1.wud) or a compressed image (.qpk)
 * and reads its logical bytes at any offset. Every function may be called from any thread;
 * reads of one open image may run at the same time. */
#ifndef TARNWICK_READER_H
#define TARNWICK_READER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tarnwick_image tarnwick_image;

/* Opens path; on failure returns NULL and stores in *error (when error is not NULL) the
 * system's error number (EINVAL for a NULL path), or 0 when the file is no image. */
tarnwick_image* tarnwick_open(const char* path, int* error);

/* The number of logical bytes: the disc's size; -1 for NULL. */
int64_t tarnwick_logical_size(const tarnwick_image* image);

/* 1 for a compressed image (.qpk), 0 for a raw file or part set (and for NULL). */
int tarnwick_is_compressed(const tarnwick_image* image);

/* Copies up to length logical bytes at offset into buffer and returns how many it delivered,
 * from offset on: fewer than asked at the end of the image, or up to the first piece that is
 * damaged or fails to read; every byte counted is the image's. Then *error (when error is not
 * NULL) is the system's error number of that failure, or 0 when the file ends early. A NULL
 * image or buffer, or a negative offset, reads nothing with EINVAL. */
uint32_t tarnwick_read(const tarnwick_image* image, void* buffer, uint32_t length, int64_t offset, int* error);

/* Closes the image; returns 0 or the system's error number of a close that failed. */
int tarnwick_close(tarnwick_image* image);

#ifdef __cplusplus
}
#endif

#endif
