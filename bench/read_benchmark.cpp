// The library's reads as a program using it makes them, for bench/library_reads.sh:
//   read_benchmark sequential IMAGE         reads IMAGE front to back in 1 MiB tarnwick_reads and
//                                           prints the bytes and the seconds from open to close
//   read_benchmark random IMAGE THREADS N   THREADS threads each read N random 64 KiB pieces
//   read_benchmark pread FILE THREADS N     the same pieces of a raw FILE by positioned reads
//                                           alone, the reference for the random reads
// Prints the bytes read; exits 1 when a read fails or comes up short.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "image/allocation.h"
#include "platform/file.h"
#include "tarnwick/tarnwick.h"

namespace {

constexpr std::uint32_t kSequentialRead = 1 << 20;
constexpr std::uint32_t kPiece = 64 * 1024;

// The same offsets for either kind of reading: a thread's sequence depends on its number only.
std::vector<std::int64_t> pieceOffsets(int thread, long count, std::int64_t size) {
  std::mt19937_64 random(static_cast<std::uint64_t>(thread) * 7919 + 1);
  std::vector<std::int64_t> offsets(static_cast<std::size_t>(count));
  for (std::int64_t& offset : offsets) offset = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(size - kPiece));
  return offsets;
}

int sequential(const char* path) {
  const auto start = std::chrono::steady_clock::now();
  int error = 0;
  tarnwick_image* image = tarnwick_open(path, &error);
  if (image == nullptr) return 1;
  // Buffers start on a page, as cat's and dd's do: the kernel copies into a destination that
  // is not page-aligned several times slower, whoever reads.
  tarnwick::AlignedArray<unsigned char> buffer = tarnwick::allocateArray<unsigned char>(kSequentialRead);
  if (!buffer) return 1;
  std::int64_t size = tarnwick_logical_size(image);
  std::int64_t total = 0;
  for (std::int64_t offset = 0; offset < size; offset += kSequentialRead) {
    std::uint32_t got = tarnwick_read(image, buffer.get(), kSequentialRead, offset, &error);
    if (error != 0) return 1;
    total += got;
  }
  const bool closed = tarnwick_close(image) == 0;
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  std::printf("%lld %.6f\n", static_cast<long long>(total), seconds.count());
  return closed && total == size ? 0 : 1;
}

template <typename ReadPiece>
int inThreads(int threads, long count, std::int64_t size, ReadPiece readPiece) {
  std::vector<std::thread> workers;
  std::vector<int> failed(static_cast<std::size_t>(threads), 0);
  for (int thread = 0; thread < threads; ++thread) {
    workers.emplace_back([&, thread] {
      tarnwick::AlignedArray<unsigned char> buffer = tarnwick::allocateArray<unsigned char>(kPiece);
      for (std::int64_t offset : pieceOffsets(thread, count, size)) {
        if (!buffer || !readPiece(buffer.get(), offset)) failed[static_cast<std::size_t>(thread)] = 1;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (int f : failed) {
    if (f != 0) return 1;
  }
  std::printf("%lld\n", static_cast<long long>(threads) * count * kPiece);
  return 0;
}

int randomReads(const char* path, int threads, long count) {
  int error = 0;
  tarnwick_image* image = tarnwick_open(path, &error);
  if (image == nullptr) return 1;
  int result = inThreads(threads, count, tarnwick_logical_size(image), [&](unsigned char* buffer, std::int64_t offset) {
    int readError = 0;
    return tarnwick_read(image, buffer, kPiece, offset, &readError) == kPiece;
  });
  return tarnwick_close(image) == 0 ? result : 1;
}

int positionedReads(const char* path, int threads, long count) {
  tarnwick::PlatformFile file;
  std::int64_t size = 0;
  if (tarnwick::openFileForReading(path, &file) != 0 || tarnwick::queryFileLength(file, &size) != 0) return 1;
  int result = inThreads(threads, count, size, [&](unsigned char* buffer, std::int64_t offset) {
    return tarnwick::readFileAt(file, buffer, kPiece, offset).count == kPiece;
  });
  return tarnwick::closeFile(&file) == 0 ? result : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "sequential") == 0) return sequential(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "random") == 0) return randomReads(argv[2], std::atoi(argv[3]), std::atol(argv[4]));
  if (argc == 5 && std::strcmp(argv[1], "pread") == 0) return positionedReads(argv[2], std::atoi(argv[3]), std::atol(argv[4]));
  std::fprintf(stderr, "usage: read_benchmark sequential IMAGE | random IMAGE THREADS N | pread FILE THREADS N\n");
  return 2;
}
