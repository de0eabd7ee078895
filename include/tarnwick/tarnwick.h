/* Tarnwick: Wii U disc images as raw dumps (.wud), the dumper's part sets (game_part1.wud,
 * game_part2.wud, ...) and deduplicated images (.qpk).
 *
 * Reading: open an image by its path, or through the program's own file layer, and read its
 * logical bytes (the disc's bytes, whatever the form) at any offset. Converting: compress,
 * expand, verify and hash, each with a progress callback that may ask to stop. The library
 * prints nothing and never ends the process.
 *
 * Errors are ints: 0 for none, a positive value for the system's error number (errno), or a
 * negative TARNWICK_ERROR_* code of the library's own. tarnwick_strerror words every one.
 *
 * Threads: every function may be called from any thread. Reads of one open image may run at
 * the same time, from as many threads as the program likes; tarnwick_close may only be
 * called once every read of that image has returned, and the image is not used after it.
 * Different images and the conversion calls are independent of each other. */
#ifndef TARNWICK_TARNWICK_H
#define TARNWICK_TARNWICK_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(TARNWICK_BUILDING_LIBRARY)
#define TARNWICK_API __declspec(dllexport)
#elif defined(TARNWICK_STATIC)
#define TARNWICK_API
#else
#define TARNWICK_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TARNWICK_API __attribute__((visibility("default")))
#else
#define TARNWICK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; tarnwick_version gives the library's. A program built against
 * one major version runs with any library of that major version. */
#define TARNWICK_VERSION_MAJOR 2
#define TARNWICK_VERSION_MINOR 2
#define TARNWICK_VERSION_PATCH 0

/* The library's own error codes. */
enum tarnwick_error {
  TARNWICK_OK = 0,
  /* The image is damaged: its file ends before the bytes its header or size promises, or its
   * sector map points outside the file. */
  TARNWICK_ERROR_DAMAGED = -1,
  /* A NULL image, path or buffer, a negative offset or size, or no callback. */
  TARNWICK_ERROR_INVALID_ARGUMENT = -2,
  /* The file opens but is no image: shorter than 32 bytes, or a compressed image's header
   * or sector map is unusable. */
  TARNWICK_ERROR_NOT_AN_IMAGE = -3,
  /* A part set that cannot be read as one image: a part missing, of the wrong size, or two
   * files naming one part. */
  TARNWICK_ERROR_BAD_PART_SET = -4,
  /* The progress callback asked to stop. */
  TARNWICK_ERROR_STOPPED = -5,
  /* Verification: the two images differ. */
  TARNWICK_ERROR_IMAGES_DIFFER = -6,
  /* The image has more blocks than a compressed image can describe. */
  TARNWICK_ERROR_TOO_LARGE = -7,
  /* The hash library failed. */
  TARNWICK_ERROR_HASH_LIBRARY = -8
};

/* "2.2.0": the library's version, as a string that lives as long as the program. */
TARNWICK_API const char* tarnwick_version(void);

/* Words for an error: one of the library's codes, or the system's error number (on Windows
 * too: the C library's errno values, EEXIST, ENOENT, ENOSPC and the rest, which the library
 * maps the system's errors onto). Never NULL; the text lives as long as the program, for
 * every value, whatever is asked after it and from whichever thread. */
TARNWICK_API const char* tarnwick_strerror(int error);

/* ---- Reading ---- */

typedef struct tarnwick_image tarnwick_image;

/* Paths are UTF-8 on every system (on Windows too, whatever the code page).
 *
 * Opens path: a compressed image (.qpk), a raw file, or the first part of a part set, which
 * opens the whole set. On failure returns NULL and stores the reason in *error; on success
 * stores 0. error may be NULL. */
TARNWICK_API tarnwick_image* tarnwick_open(const char* path, int* error);

/* The program's own file layer: reads length bytes of the image file at offset into buffer,
 * stores how many it delivered in *delivered, and returns 0 or the system's error number.
 * Delivering fewer than length with 0 means the file ends there. It is called from the
 * threads that read the image, possibly at once, until tarnwick_close returns.
 * The library keeps to the size the program declared: no request reaches outside [0, size),
 * so a file served from a buffer of exactly size bytes is never read past its end; a size
 * below 32 bytes is no image and is not read at all. A request asks for at most 1 GiB. A
 * *delivered above length is taken as length. A negative return counts as a failed read,
 * EIO (it is never taken for one of the library's codes). */
typedef int (*tarnwick_read_at_callback)(void* user, void* buffer, uint32_t length, int64_t offset,
                                         uint32_t* delivered);

/* Opens the image whose file is size bytes long and read through read_at, which gets user as
 * its first argument. The file is the program's own: tarnwick_close leaves it open. A part set
 * cannot be opened this way (its parts are separate files). Fails as tarnwick_open does. */
TARNWICK_API tarnwick_image* tarnwick_open_callbacks(tarnwick_read_at_callback read_at, int64_t size, void* user,
                                                     int* error);

/* The number of logical bytes: the disc's size; -1 for NULL. */
TARNWICK_API int64_t tarnwick_logical_size(const tarnwick_image* image);

/* 1 for a compressed image (.qpk), 0 for a raw file or part set (and for NULL). */
TARNWICK_API int tarnwick_is_compressed(const tarnwick_image* image);

enum tarnwick_kind {
  TARNWICK_KIND_RAW = 0,      /* one raw file */
  TARNWICK_KIND_PART_SET = 1, /* raw, in the dumper's parts */
  TARNWICK_KIND_QPK = 2       /* compressed */
};

/* What an image is. */
typedef struct tarnwick_image_info {
  int kind;               /* a tarnwick_kind */
  int64_t logical_size;   /* the disc's bytes */
  uint32_t block_size;    /* a compressed image's block size; 0 for raw */
  uint32_t blocks;        /* logical blocks: entries of the sector map; 0 for raw */
  uint32_t stored_blocks; /* distinct blocks stored in the file; 0 for raw */
  uint32_t parts;         /* files the image is read from: 1, or the parts of a set */
} tarnwick_image_info;

/* Fills *info; returns 0, TARNWICK_ERROR_INVALID_ARGUMENT for a NULL argument, or the error
 * of a read that failed.
 * stored_blocks counts the distinct stored blocks the map uses that the file holds (never more
 * than it holds); tarnwick_get_facts also tells whether the map points outside the file. */
TARNWICK_API int tarnwick_info(const tarnwick_image* image, tarnwick_image_info* info);

/* ---- Added in 2.1 ---- */

/* All the tool's -info tells, in a record that can grow: set size to sizeof(tarnwick_facts)
 * before the call; the library fills the fields that fit in size and leaves the rest. */
typedef struct tarnwick_facts {
  uint32_t size;          /* set by the caller */
  int kind;               /* a tarnwick_kind */
  int64_t logical_size;   /* the disc's bytes */
  int64_t file_size;      /* the bytes of the image's files together */
  uint32_t block_size;    /* a compressed image's block size; 0 for raw */
  uint32_t blocks;        /* logical blocks; 0 for raw */
  uint32_t stored_blocks; /* distinct stored blocks the map uses that the file holds */
  uint32_t zero_blocks;   /* logical blocks mapped onto the stored block of zeros */
  uint32_t parts;         /* files the image is read from */
  int damaged;            /* 1 when a logical byte cannot be read (see tarnwick_get_facts) */
} tarnwick_facts;

/* Fills *facts as far as facts->size reaches; returns 0, TARNWICK_ERROR_DAMAGED (with *facts
 * filled and damaged 1) when a logical byte cannot be read from the image (the sector map
 * points past the bytes the file holds, or the file ends before the bytes its size promises),
 * TARNWICK_ERROR_INVALID_ARGUMENT for a NULL argument or a size below the first two fields,
 * or the error of a read that failed (*facts then not written). */
TARNWICK_API int tarnwick_get_facts(const tarnwick_image* image, tarnwick_facts* facts);

/* The path of file number index (from 0) the image is read from: the one file, or part
 * index + 1 of a set, as tarnwick_open found it (UTF-8 on Windows). NULL for an index beyond
 * the last, for an image opened through callbacks, and for NULL. Lives until tarnwick_close. */
TARNWICK_API const char* tarnwick_part_path(const tarnwick_image* image, uint32_t index);

/* Copies up to length logical bytes at offset into buffer and returns how many it delivered:
 * the count is always the number of the image's bytes from offset on, and the read stops at
 * the first piece that fails. When the count is less than length, *error (error may be NULL)
 * says why: 0 at the end of the image, TARNWICK_ERROR_DAMAGED when the image is damaged
 * there, TARNWICK_ERROR_INVALID_ARGUMENT for a NULL image or buffer or a negative offset, or
 * the system's error number of a read that failed. A full count stores 0. */
TARNWICK_API uint32_t tarnwick_read(const tarnwick_image* image, void* buffer, uint32_t length, int64_t offset,
                                    int* error);

/* Closes the image; returns 0 or the system's error number of a close that failed. NULL is
 * accepted and returns 0. */
TARNWICK_API int tarnwick_close(tarnwick_image* image);

/* ---- Converting ---- */

/* Called as a job goes on, about a thousand times in all: done of total logical bytes. Return
 * 0 to go on, anything else to stop; the job then fails with TARNWICK_ERROR_STOPPED and
 * leaves no output behind. May be NULL. Called on the thread that started the job. */
typedef int (*tarnwick_progress_callback)(void* user, uint64_t done, uint64_t total);

/* Compresses the raw image (or part set) at input into a new compressed image at output.
 * Output must not exist: nothing is ever replaced (EEXIST). The output gets its name only
 * when it is complete and on the disk; on failure nothing is left under that name. Returns 0
 * or the reason. The result is not verified; tarnwick_verify does that. */
TARNWICK_API int tarnwick_compress(const char* input, const char* output, tarnwick_progress_callback progress,
                                   void* user);

/* Expands the image at input into a new raw file at output, under the same rules. An output
 * named as a set's first part ("..._part1.wud") is read as one: it is refused with
 * TARNWICK_ERROR_INVALID_ARGUMENT for an image of exactly 2 GiB (it would read as a set cut
 * short), and with EEXIST while a part 2 of it, in any letter case, lies beside it. */
TARNWICK_API int tarnwick_expand(const char* input, const char* output, tarnwick_progress_callback progress,
                                 void* user);

/* The same into the dumper's part set: output names the first part ("game_part1.wud"), and
 * every part but the last is 2 GiB. No part may exist, nor the name after the last part
 * (EEXIST). TARNWICK_ERROR_INVALID_ARGUMENT for a first_part not named "..._part1.wud" and
 * for an image of a whole number of parts, whose set would read as one cut short. */
TARNWICK_API int tarnwick_expand_to_parts(const char* input, const char* first_part,
                                          tarnwick_progress_callback progress, void* user);

/* Compares the logical bytes of two images of any form: 0 when they are the same image,
 * TARNWICK_ERROR_IMAGES_DIFFER when they are not (sizes or bytes differ, or one is cut
 * short), or the reason the comparison could not be made. */
TARNWICK_API int tarnwick_verify(const char* first, const char* second, tarnwick_progress_callback progress,
                                 void* user);

/* The hashes dumpers record, of an image's logical bytes. */
typedef struct tarnwick_hashes {
  uint32_t crc32;
  unsigned char md5[16];
  unsigned char sha1[20];
} tarnwick_hashes;

/* Reads the image at input once and computes its CRC32, MD5 and SHA-1. Returns 0 or the
 * reason; *hashes is written only on success. */
TARNWICK_API int tarnwick_hash(const char* input, tarnwick_hashes* hashes, tarnwick_progress_callback progress,
                               void* user);

/* Added in 2.1: the same jobs on images the program opened (by path or through its own file
 * layer) and keeps open; they read the image as tarnwick_read does, from threads of their own,
 * and the image stays open. The same progress, stop and never-replace rules hold.
 * tarnwick_verify_images tells of the files as they are when it returns: where a file opened
 * by path was written, cut short or replaced since tarnwick_open, it is opened anew and the
 * comparison made again (progress then starts over). */
TARNWICK_API int tarnwick_compress_image(const tarnwick_image* input, const char* output,
                                         tarnwick_progress_callback progress, void* user);
TARNWICK_API int tarnwick_verify_images(const tarnwick_image* first, const tarnwick_image* second,
                                        tarnwick_progress_callback progress, void* user);
TARNWICK_API int tarnwick_hash_image(const tarnwick_image* input, tarnwick_hashes* hashes,
                                     tarnwick_progress_callback progress, void* user);

/* ---- Added in 2.2 ---- */

/* The hashes dumpers record, in a record that can grow as tarnwick_facts does: set size to
 * sizeof(tarnwick_digests) before the call; the library fills the digests that fit in size
 * and leaves the rest. Each is given as dumpers write it, most significant byte first (the
 * CRC32 too, where tarnwick_hashes holds it as a number). */
typedef struct tarnwick_digests {
  uint32_t size; /* set by the caller */
  unsigned char crc32[4];
  unsigned char md5[16];
  unsigned char sha1[20];
} tarnwick_digests;

/* Reads the image once, as tarnwick_hash_image does, and fills *digests as far as
 * digests->size reaches. Returns 0 or the reason: TARNWICK_ERROR_INVALID_ARGUMENT for a NULL
 * argument or a size that holds no digest. *digests is written only on success. */
TARNWICK_API int tarnwick_hash_digests(const tarnwick_image* input, tarnwick_digests* digests,
                                       tarnwick_progress_callback progress, void* user);

#ifdef __cplusplus
}
#endif

#endif
