// Reading a file once, front to back, leaving the page cache as it was found. A file just
// copied or dumped is in memory: reading it past the cache (O_DIRECT) would fetch every byte
// from the disk again, and on some disks and virtual machines that is slower than the cache's
// own reads even cold. Read through the cache instead, a 25 GB file would push the user's
// other files out of memory. So the file is read through the cache, with the kernel's
// read-ahead, and the reader asks the cache which pages it holds (mincore) far enough ahead
// that the read-ahead cannot have brought them in yet; the pages it did not hold are let go
// of once read or passed. A file whose reads come unevenly also has a thread of its own keep
// the disk reading a little ahead of them, whatever the reader does meanwhile.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/file_port.h"
#include "platform/page_bits.h"
#include "platform/reopened_file_posix.h"
#include "platform/worker_signals.h"

namespace tarnwick {

// How far ahead of the reads the cache is asked what it holds: well beyond the kernel's
// read-ahead (a few windows of read_ahead_kb, 128 KiB to 16 MiB), so that no page it brought in
// for this reader is taken for one the cache held. A bit of the table per page: 4 KiB.
inline constexpr std::int64_t kReadOnceReach = std::int64_t{128} << 20;

// The cache is asked in steps of this much, not for every read: each question maps and unmaps
// the stretch asked about, which for reads of a megabyte cost a tenth of their own time. Every
// page is still asked about at least kReadOnceReach less a step ahead of the reads.
inline constexpr std::int64_t kLookUpStep = std::int64_t{16} << 20;

// The cache keeps a file's pages in folios of up to 2 MiB (on 4 KiB pages), and lets go of a
// folio only when asked for all of it: pages are let go of in aligned stretches of this size.
inline constexpr std::int64_t kLetGoStretch = std::int64_t{8} << 20;

// How much of what it brought in the cache keeps behind the furthest read: an expansion reads
// runs of blocks stored a little earlier again (a disc's repeated files lie close together),
// and those then come from memory instead of the disk. Memory the cache may take back at will.
inline constexpr std::int64_t kReadOnceKeptBehind = std::int64_t{256} << 20;

// The longest piece read at once.
inline constexpr std::size_t kReadOnceLargestPiece = std::size_t{8} << 20;

// How far ahead of the furthest read a file read ahead steadily has the cache read it, a step
// at a time, from a thread of its own. The kernel's read-ahead moves only while the reads come:
// a reader that waits for the one it reads for (an expansion's writer), or passes a stretch
// that reads nothing from the file (zero blocks), lets the disk stop, and then waits for it. On
// a full disc's verified expansion, cold, the writer waited 2.0 s of 6.5 for chunks in front of
// a stalled read every 32 MiB; reading 64 MiB ahead took the run to 5.1-5.7 s (96 MiB did no
// better, steps of 8 MiB worse). It never reaches past the pages looked up, so every page it
// brings in is known.
//
// The thread reads the file itself, through a descriptor of its own, and hands what it reads to
// /dev/null (sendfile: the bytes are never copied). Asked to read ahead instead (WILLNEED), the
// cache brings the pages in one by one, not in the large folios its read-ahead uses for reads
// front to back, and every page then costs again to copy and to let go of: a cold 4 GiB
// expansion spent 0.9 s of CPU on its 1.7 GB so, against 0.1 s read this way, and took 0.77 s
// against 0.48 s warm.
inline constexpr std::int64_t kReadAheadOfFront = std::int64_t{64} << 20;
inline constexpr std::int64_t kReadAheadStep = std::int64_t{4} << 20;

// The stretch of the file around the read point: pages [start, end) have been looked up, and
// broughtIn says, a bit per page, which the cache did not hold; front is the furthest any read
// reached. It never spans more than what is kept behind, a stretch let go of, a piece and the
// reach, and the cache is asked a step at a time, so both tables are allocated once, at the
// open: the reads allocate nothing.
struct ReadOnceWindow {
  std::mutex mutex;
  int descriptor = -1;
  std::int64_t page = 4096;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t front = 0;
  PageBits broughtIn;
  std::vector<unsigned char> resident;  // what the cache said of the pages looked up last
  int behindDescriptor = -1;  // for reads behind the stretch, without read-ahead
  // With readsAheadSteadily, the thread reading ahead (readAheadLoop) from aheadDescriptor into
  // discardDescriptor, started by the first read: it has read [.., readAheadEnd), and
  // readingAhead is set while it reads.
  bool readsAheadSteadily = false;
  int aheadDescriptor = -1;
  int discardDescriptor = -1;
  std::thread readAheadThread;
  bool readAheadStarted = false;
  std::condition_variable readAheadChanged;
  std::int64_t readAheadEnd = 0;
  bool readingAhead = false;
  bool closing = false;

  ~ReadOnceWindow();
};

namespace {

std::int64_t pageFloor(const ReadOnceWindow& window, std::int64_t offset) { return offset / window.page * window.page; }
std::int64_t pageCeiling(const ReadOnceWindow& window, std::int64_t offset) {
  return (offset + window.page - 1) / window.page * window.page;
}

// Lets the cache forget the pages this reader brought in below upTo (a page boundary), which
// are read or passed, and forgets them in the table.
void letGoOf(ReadOnceWindow* window, std::int64_t upTo) {
  upTo = std::clamp(upTo, window->start, window->end);
  const auto pages = static_cast<std::size_t>((upTo - window->start) / window->page);
  for (std::size_t first = 0; first < pages;) {
    if (!window->broughtIn.test(first)) {
      ++first;
      continue;
    }
    std::size_t last = first;
    while (last < pages && window->broughtIn.test(last)) ++last;
    // Only a hint: a page it keeps costs memory, never bytes.
    ::posix_fadvise(window->descriptor, static_cast<off_t>(window->start + window->page * first),
                    static_cast<off_t>(window->page * (last - first)), POSIX_FADV_DONTNEED);
    first = last;
  }
  window->broughtIn.dropFront(pages);
  window->start = upTo;
}

// The same, for whole stretches more than kReadOnceKeptBehind below the furthest read only: a
// folio partly below that point stays for the next.
void letGoBehindFront(ReadOnceWindow* window) {
  const std::int64_t upTo = window->front - kReadOnceKeptBehind;
  letGoOf(window, std::max(window->start, upTo / kLetGoStretch * kLetGoStretch));
}

// Which pages of [from, from + length) the cache holds, one entry per page into resident;
// false where the system cannot tell.
bool lookUpPages(int descriptor, std::int64_t from, std::int64_t length, unsigned char* resident) {
  void* mapped = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, descriptor, static_cast<off_t>(from));
  if (mapped == MAP_FAILED) return false;
  bool known = ::mincore(mapped, static_cast<std::size_t>(length), resident) == 0;
  ::munmap(mapped, static_cast<std::size_t>(length));
  return known;
}

// Looks up the pages up to target, a step at a time. A stretch the system cannot tell about
// counts as held: it is read through the cache and kept, as any read would.
void reachAhead(ReadOnceWindow* window, std::int64_t target) {
  target = pageCeiling(*window, target);
  if (target - window->end < kLookUpStep) return;
  std::vector<unsigned char>& resident = window->resident;
  while (window->end < target) {
    const std::int64_t length = std::min(target - window->end, kLookUpStep);
    resident.assign(static_cast<std::size_t>(length / window->page), 0);
    if (!lookUpPages(window->descriptor, window->end, length, resident.data())) resident.assign(resident.size(), 1);
    for (unsigned char entry : resident) window->broughtIn.pushBack((entry & 1) == 0);
    window->end += length;
  }
}

// A read behind the furthest read, through a descriptor of its own without read-ahead, so that
// it brings in the pages it reads and no others; those the cache did not hold (read again
// from the disk, further behind than what is kept) are let go of.
ssize_t readBehind(ReadOnceWindow* window, void* into, std::size_t wanted, std::int64_t position) {
  const std::int64_t from = pageFloor(*window, position);
  const std::int64_t to = pageCeiling(*window, position + static_cast<std::int64_t>(wanted));
  std::vector<unsigned char>& resident = window->resident;
  resident.assign(static_cast<std::size_t>((to - from) / window->page), 0);
  const bool known = lookUpPages(window->behindDescriptor, from, to - from, resident.data());
  ssize_t got = ::pread(window->behindDescriptor, into, wanted, static_cast<off_t>(position));
  const int error = errno;
  for (std::size_t first = 0; known && first < resident.size();) {
    if (resident[first] & 1) {
      ++first;
      continue;
    }
    std::size_t last = first;
    while (last < resident.size() && !(resident[last] & 1)) ++last;
    ::posix_fadvise(window->behindDescriptor, static_cast<off_t>(from + window->page * first),
                    static_cast<off_t>(window->page * (last - first)), POSIX_FADV_DONTNEED);
    first = last;
  }
  errno = error;
  return got;
}

// Where the thread reads ahead next, if a whole step is due: behind the front nothing is
// needed, and beyond the pages looked up it would bring in pages it cannot tell from the
// cache's own.
bool readAheadDue(const ReadOnceWindow& window, std::int64_t* from) {
  *from = std::max({window.readAheadEnd, window.front, window.start});
  return *from + kReadAheadStep <= std::min(window.front + kReadAheadOfFront, window.end);
}

// Whether the cache held all of [from, to), within the pages looked up, when it was asked: the
// thread passes such a stretch by, as the reads will find it in memory.
bool heldWhenLookedUp(const ReadOnceWindow& window, std::int64_t from, std::int64_t to) {
  const auto first = static_cast<std::size_t>((pageFloor(window, from) - window.start) / window.page);
  const auto last = static_cast<std::size_t>((pageCeiling(window, to) - window.start) / window.page);
  return !window.broughtIn.anyIn(first, last);
}

void readAheadLoop(ReadOnceWindow* window) {
  keepSignalsFromThisWorker();
  std::unique_lock lock(window->mutex);
  for (;;) {
    std::int64_t from = 0;
    window->readAheadChanged.wait(lock, [&] { return window->closing || readAheadDue(*window, &from); });
    if (window->closing) return;
    window->readAheadEnd = from + kReadAheadStep;
    if (heldWhenLookedUp(*window, from, window->readAheadEnd)) continue;
    window->readingAhead = true;
    lock.unlock();
    // As the kernel's own read-ahead: a failure is the reads' to meet and report.
    off_t at = static_cast<off_t>(from);
    for (std::int64_t left = kReadAheadStep; left > 0;) {
      const ssize_t got =
          ::sendfile(window->discardDescriptor, window->aheadDescriptor, &at, static_cast<std::size_t>(left));
      if (got <= 0) break;
      left -= got;
    }
    lock.lock();
    window->readingAhead = false;
    window->readAheadChanged.notify_all();
  }
}

// Starts the thread, once; without one the kernel's read-ahead alone reads ahead. Called with
// the lock held.
void startReadingAhead(ReadOnceWindow* window) {
  if (!window->readsAheadSteadily || window->readAheadStarted) return;
  window->readAheadStarted = true;
  try {
    window->readAheadThread = std::thread(readAheadLoop, window);
  } catch (const std::exception&) {  // no thread, or no memory for one
  }
}

void stopReadingAhead(ReadOnceWindow* window) {
  {
    std::lock_guard lock(window->mutex);
    window->closing = true;
  }
  window->readAheadChanged.notify_all();
  if (window->readAheadThread.joinable()) window->readAheadThread.join();
}

}  // namespace

ReadOnceWindow::~ReadOnceWindow() { stopReadingAhead(this); }

namespace port {

int openReadOnce(PlatformFile* file, ReadOnceAhead ahead) {
  // With a read-ahead state of its own.
  const int original = static_cast<int>(file->handle);
  int descriptor = reopenOpenFile(original, O_RDONLY);
  if (descriptor < 0) return errno;
  unsigned char firstPage = 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  int error = 0;
  if (page <= 0 || !lookUpPages(descriptor, 0, page, &firstPage) || port::fileLivesInMemory(*file)) {
    error = ENOTSUP;
  } else {
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  std::shared_ptr<ReadOnceWindow> window;
  if (error == 0) {
    try {
      window = std::make_shared<ReadOnceWindow>();
      const auto pages = static_cast<std::size_t>(
          (kReadOnceKeptBehind + kLetGoStretch + std::int64_t{kReadOnceLargestPiece} + kReadOnceReach) / page + 4);
      window->broughtIn.reserve(pages);
      // A step, or a piece read behind the front and its pages on either side.
      window->resident.reserve(static_cast<std::size_t>(
          std::max(kLookUpStep, std::int64_t{kReadOnceLargestPiece} + 2 * page) / page));
    } catch (const std::bad_alloc&) {
      error = ENOMEM;
    }
  }
  int behind = error == 0 ? reopenOpenFile(original, O_RDONLY) : -1;
  if (error == 0 && behind < 0) error = errno;
  const bool steadily = ahead == ReadOnceAhead::steadily;
  int readsAhead = error == 0 && steadily ? reopenOpenFile(original, O_RDONLY) : -1;
  if (error == 0 && steadily && readsAhead < 0) error = errno;
  int discard = error == 0 && steadily ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  if (error == 0 && steadily && discard < 0) error = errno;
  if (error != 0) {
    for (int opened : {descriptor, behind, readsAhead}) {
      if (opened >= 0) ::close(opened);
    }
    return error;
  }
  ::posix_fadvise(behind, 0, 0, POSIX_FADV_RANDOM);
  window->behindDescriptor = behind;
  if (readsAhead >= 0) ::posix_fadvise(readsAhead, 0, 0, POSIX_FADV_SEQUENTIAL);
  window->aheadDescriptor = readsAhead;
  window->discardDescriptor = discard;
  window->readsAheadSteadily = steadily;
  window->descriptor = descriptor;
  window->page = page;
  file->readOnceHandle = descriptor;
  file->readOnceWindow = std::move(window);
  return 0;
}

std::int64_t readOnce(const PlatformFile& file, void* into, std::size_t wanted, std::int64_t position) {
  ReadOnceWindow* window = file.readOnceWindow.get();
  wanted = std::min(wanted, kReadOnceLargestPiece);
  {
    std::unique_lock lock(window->mutex);
    // A read behind the furthest one (an expansion's run of blocks stored earlier) goes through
    // the file's other descriptor: the stretch and the kernel's read-ahead on this one stay with
    // the reads front to back, which would otherwise start over twice for each such run.
    if (position < window->front) return readBehind(window, into, wanted, position);
    // A read beyond the stretch: the stretch starts again there, once the thread has made the
    // request it is making, so that it asks for nothing in the stretch let go of.
    if (position > window->end) {
      window->readAheadChanged.wait(lock, [window] { return !window->readingAhead; });
      letGoOf(window, window->end);
      window->start = window->end = pageFloor(*window, position);
    }
    reachAhead(window, position + static_cast<std::int64_t>(wanted) + kReadOnceReach);
    startReadingAhead(window);
  }
  ssize_t got = ::pread(window->descriptor, into, wanted, static_cast<off_t>(position));
  if (got > 0) {
    std::unique_lock lock(window->mutex);
    window->front = std::max(window->front, position + got);
    letGoBehindFront(window);
    std::int64_t from = 0;
    const bool due = window->readsAheadSteadily && readAheadDue(*window, &from);
    lock.unlock();
    if (due) window->readAheadChanged.notify_all();
  }
  return got;
}

void closeReadOnce(PlatformFile* file) {
  if (ReadOnceWindow* window = file->readOnceWindow.get()) {
    stopReadingAhead(window);
    std::lock_guard lock(window->mutex);
    letGoOf(window, window->end);  // what the kernel read ahead and nothing read
    close(window->behindDescriptor);
    for (int descriptor : {window->aheadDescriptor, window->discardDescriptor}) {
      if (descriptor >= 0) close(descriptor);
    }
  }
  file->readOnceWindow.reset();
  std::intptr_t handle = file->readOnceHandle;
  file->readOnceHandle = -1;
  // Only read through, so its close has nothing to report about the file's bytes.
  if (handle != -1) close(handle);
}

}  // namespace port
}  // namespace tarnwick
