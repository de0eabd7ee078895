#include "platform/file_pages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

namespace tarnwick {
namespace {

// Older headers lack it; a kernel that lacks it refuses it (EINVAL), and nothing is taken.
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

int descriptorOf(const PlatformFile& file) { return static_cast<int>(file.handle); }

std::int64_t pageSize() {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? size : 4096;
}

}  // namespace

int mapFilePages(PlatformFile file, std::int64_t length, FilePageView* view) {
  // Where the address space cannot hold the view (a 32-bit system and a whole disc), nothing.
  constexpr auto kLargestView = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max() / 4);
  if (length <= 0 || static_cast<std::uint64_t>(length) > kLargestView || !fileLivesInMemory(file)) return ENOTSUP;
  const auto size = static_cast<std::size_t>(length);
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptorOf(file), 0);
  if (base == MAP_FAILED) return errno;
  // A child the program forks meanwhile has no business with the output.
  if (::madvise(base, size, MADV_DONTFORK) != 0) {
    const int error = errno;
    ::munmap(base, size);
    return error;
  }
  view->base = base;
  view->length = length;
  return 0;
}

int takeFilePages(const FilePageView& view, std::int64_t offset, std::int64_t length) {
  // Never past the view: letting go of pages elsewhere would clear the program's own memory.
  if (offset < 0 || length <= 0 || length > view.length - offset) return EINVAL;
  // Whole pages, as the system takes them: the first and the last hold bytes of the range.
  static const std::int64_t page = pageSize();
  const std::int64_t begin = offset / page * page;
  const std::int64_t end = (offset + length + page - 1) / page * page;
  auto* first = static_cast<unsigned char*>(view.base) + begin;
  const auto size = static_cast<std::size_t>(end - begin);
  // A write fault's page without a write: the file's bytes stay, whoever writes them meanwhile.
  if (::madvise(first, size, MADV_POPULATE_WRITE) != 0) return errno;
  // Off this program's page tables at once, so that its memory does not grow with the output.
  return ::madvise(first, size, MADV_DONTNEED) == 0 ? 0 : errno;
}

void unmapFilePages(FilePageView* view) {
  if (view->base != nullptr) ::munmap(view->base, static_cast<std::size_t>(view->length));
  *view = FilePageView{};
}

int releaseFilePages(PlatformFile file, std::int64_t offset, std::int64_t length) {
  int result;
  do {
    result = ::fallocate(descriptorOf(file), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                         static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

int lengthenFile(PlatformFile file, std::int64_t length) {
  // Unlike a resize, an allocation never shortens the file: its last byte makes the length.
  int result;
  do {
    result = ::fallocate(descriptorOf(file), 0, static_cast<off_t>(length - 1), 1);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

}  // namespace tarnwick
