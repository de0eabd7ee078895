#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "platform/file.h"
#include "platform/file_faults.h"
#include "platform/file_port.h"
#include "platform/path.h"
#include "platform/reopened_file_posix.h"

namespace tarnwick {

// The last few stretches of a file that the file system reported as all hole or all data.
// Some file systems (tmpfs among them) answer SEEK_HOLE and SEEK_DATA by walking the file
// page by page up to the next change, so asking again for every read made reading a file
// cost time in proportion to the square of its length. A few stretches are kept, not one, so
// that a compression reading back an earlier block does not make the front-to-back reading
// of the same file ask again. A stale stretch can only be wrong for a file that changes while
// it is read, where no read is consistent anyway.
struct KnownExtents {
  struct Stretch {
    std::int64_t begin = 0;
    std::int64_t end = 0;  // begin == end: an empty entry
    bool hole = false;
    std::uint64_t lastUse = 0;
  };
  std::mutex mutex;
  std::array<Stretch, 4> stretches;
  std::uint64_t uses = 0;
};

namespace {

int descriptorOf(const PlatformFile& file) { return static_cast<int>(file.handle); }

bool isReadableKind(mode_t mode) { return S_ISREG(mode) || S_ISBLK(mode); }

// A call interrupted by a signal is repeated, unless the job its file is in has been asked to
// stop (PlatformFile::stop): then the caller sees EINTR and winds down instead of waiting on a
// stalled device. A call on a path alone belongs to no job's file and is always repeated.
bool repeatAfter(int error, const std::atomic<int>* stop = nullptr) {
  return error == EINTR && (stop == nullptr || stop->load(std::memory_order_relaxed) == 0);
}

int openDescriptor(const char* path, int flags, mode_t mode = 0) {
  int descriptor;
  do {
    descriptor = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (descriptor < 0 && repeatAfter(errno));
  return descriptor;
}

// Some file systems cannot sync a folder or a file at all (EINVAL): there is nothing to
// wait for there.
int syncDescriptor(int descriptor, const std::atomic<int>* stop = nullptr) {
  int result;
  do {
    result = ::fsync(descriptor);
  } while (result != 0 && repeatAfter(errno, stop));
  return result == 0 || errno == EINVAL ? 0 : errno;
}

bool sameFile(const struct stat& status, const FileIdentity& identity) {
  return static_cast<std::uint64_t>(status.st_dev) == identity.device &&
         static_cast<std::uint64_t>(status.st_ino) == identity.node;
}

FileIdentity identityOf(const struct stat& status) {
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// How many bytes from position on the file system knows to be a hole (they read as zero, and
// reading them would only fill the page cache with zeros), and how many after them it can
// deliver in one read. A file system that cannot tell gives no hole and all of wanted.
struct Extent {
  std::int64_t hole = 0;
  std::int64_t data = 0;
};

Extent extentFrom(bool hole, std::int64_t position, std::int64_t end, std::int64_t wanted) {
  std::int64_t length = std::min<std::int64_t>(wanted, end - position);
  return hole ? Extent{length, 0} : Extent{0, length};
}

// The stretch [position, end) of the file, hole or data, as the file system reports it; end
// is position when it cannot tell, and past the end of the file there is neither.
struct Reported {
  bool hole = false;
  std::int64_t end = 0;
};

Reported stretchAt(int descriptor, std::int64_t position) {
  noteHoleQuery();
  off_t data = ::lseek(descriptor, static_cast<off_t>(position), SEEK_DATA);
  if (data < 0) {
    if (errno != ENXIO) return Reported{false, position};
    // No data at or after position: a hole up to the end of the file, if position is before it.
    off_t end = ::lseek(descriptor, 0, SEEK_END);
    return Reported{true, std::max<std::int64_t>(end, position)};
  }
  if (data > position) return Reported{true, data};
  off_t hole = ::lseek(descriptor, static_cast<off_t>(position), SEEK_HOLE);
  return Reported{false, std::max<std::int64_t>(hole, position)};
}

Extent extentAt(const PlatformFile& file, std::int64_t position, std::int64_t wanted) {
  KnownExtents& known = *file.knownExtents;
  // Of a file still being written, only the settled part is asked about or remembered; the
  // bound is taken before asking, so the answer cannot be about bytes that change later.
  std::int64_t settled = std::numeric_limits<std::int64_t>::max();
  if (file.settledEnd != nullptr) {
    settled = file.settledEnd->load(std::memory_order_acquire) - file.settledStart;
    if (position >= settled) return Extent{0, wanted};
  }
  {
    std::lock_guard lock(known.mutex);
    for (KnownExtents::Stretch& stretch : known.stretches) {
      if (stretch.begin <= position && position < stretch.end) {
        stretch.lastUse = ++known.uses;
        return extentFrom(stretch.hole, position, stretch.end, wanted);
      }
    }
  }
  Reported reported = stretchAt(descriptorOf(file), position);
  reported.end = std::min(reported.end, settled);
  if (reported.end == position) {
    // Nothing known: all of wanted is data, or at the end of the file after a hole, nothing.
    return reported.hole ? Extent{0, 0} : Extent{0, wanted};
  }
  {
    std::lock_guard lock(known.mutex);
    auto oldest = std::min_element(known.stretches.begin(), known.stretches.end(),
                                   [](const auto& a, const auto& b) { return a.lastUse < b.lastUse; });
    *oldest = KnownExtents::Stretch{position, reported.end, reported.hole, ++known.uses};
  }
  return extentFrom(reported.hole, position, reported.end, wanted);
}

}  // namespace

namespace port {

bool identityOfOpenFile(PlatformFile file, FileIdentity* identity) {
  struct stat status;
  if (descriptorOf(file) < 0 || ::fstat(descriptorOf(file), &status) != 0) return false;
  *identity = identityOf(status);
  return true;
}

int openForReading(const char* path, PlatformFile* file) {
  // O_NONBLOCK keeps a FIFO without a writer from stalling the open; the kind check below
  // then refuses it.
  int descriptor = openDescriptor(path, O_RDONLY | O_NONBLOCK);
  if (descriptor < 0) return errno;
  struct stat status;
  int kindError = 0;
  if (::fstat(descriptor, &status) != 0) {
    kindError = errno;
  } else if (!isReadableKind(status.st_mode)) {
    kindError = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
  }
  if (kindError != 0) {
    ::close(descriptor);
    return kindError;
  }
  int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int error = errno;
    ::close(descriptor);
    return error;
  }
  ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
  file->handle = descriptor;
  // A file in memory reads its holes as zeros without taking a page for them, and answers
  // where a stretch ends by walking it page by page: for a dense 4 GiB image 52 ms
  // before the first read, to save nothing.
  if (S_ISREG(status.st_mode) && !port::fileLivesInMemory(*file)) {
    // Without room to remember extents, holes are read like data: the same bytes, only slower.
    file->knownExtents = std::shared_ptr<KnownExtents>(new (std::nothrow) KnownExtents);
    file->skipsHoles = file->knownExtents != nullptr;
  }
  return 0;
}

int createNewFile(const char* path, PlatformFile* file, FileIdentity* identity) {
  int descriptor = openDescriptor(path, O_RDWR | O_CREAT | O_EXCL, 0666);
  if (descriptor < 0) return errno;
  struct stat status;
  if (::fstat(descriptor, &status) != 0) {
    // Without its identity the file could not be cleaned up safely; it is still empty and
    // certainly ours, so it goes again at once.
    int error = errno;
    ::close(descriptor);
    ::unlink(path);
    return error;
  }
  *identity = identityOf(status);
  file->handle = descriptor;
  return 0;
}

int checkOutputName(const char* finalPath, std::string* temporaryStem) {
  std::string folder = folderOf(finalPath);
  long longestName = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  std::size_t nameLength = std::strlen(finalPath) - folder.size();
  if (longestName > 0 && nameLength > static_cast<std::size_t>(longestName)) return ENAMETOOLONG;
  // Where the output's name is too long to take the suffix, the temporary one is the suffix
  // alone, after a short stem.
  *temporaryStem = finalPath;
  if (longestName > 0 && nameLength + kTemporarySuffixLength > static_cast<std::size_t>(longestName)) {
    *temporaryStem = folder + "tarnwick";
  }
  return 0;
}

// The name under which this process can open its own unnamed file while it has no other.
std::string nameOfOpenDescriptor(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

// An unnamed file in the output's folder (O_TMPFILE), with a second descriptor that keeps it
// until it is linked under its name. False where the file system or the kernel has none, or
// where the process cannot reach it by name for reading back and linking (no /proc).
bool createUnnamedFile(const char* finalPath, PlatformFile* file, FileIdentity* identity, UnfinishedFile* unfinished) {
  std::string folder = folderOf(finalPath);
  int descriptor = openDescriptor(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR, 0666);
  if (descriptor < 0) return false;
  int keeper = -1;
  struct stat status;
  std::string workingPath = nameOfOpenDescriptor(descriptor);
  if (::fstat(descriptor, &status) != 0 || ::access(workingPath.c_str(), F_OK) != 0 ||
      (keeper = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0)) < 0) {
    ::close(descriptor);
    return false;
  }
  *identity = identityOf(status);
  file->handle = descriptor;
  unfinished->workingPath = nameOfOpenDescriptor(keeper);
  unfinished->temporaryName = false;
  unfinished->keeper.handle = keeper;
  return true;
}

// One call that names by path, after the test build's faults: another program acting in that
// instant, or a file system refusing the call. 0 or the system's error.
template <typename Call>
int nameByPath(Call call) {
  if (int error = injectedFileError(FileCall::nameByPath)) return error;
  return call() == 0 ? 0 : errno;
}

// The answers of a file system that has not got a way of naming (FUSE and network file
// systems answer EPERM where they mean that, too): the next way is tried. Were it a real
// refusal, the next way is refused as well and tells it.
bool notSupportedHere(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP || error == EPERM;
}

// Where neither a non-replacing rename nor a link works, the name is claimed first: created
// exclusively, so nobody else can take it, then the finished file is renamed over that empty
// claim of its own. A file another program puts over the claim in the instant between its
// last check and the rename is replaced: a rename by path cannot refuse it (see the README).
// A crash in that instant can leave the empty claim under the name.
int renameOverOwnClaim(const char* from, const char* to) {
  int claim = -1;
  auto createClaim = [&] { return (claim = openDescriptor(to, O_WRONLY | O_CREAT | O_EXCL, 0666)) < 0 ? -1 : 0; };
  if (int error = nameByPath(createClaim)) return error;
  struct stat status;
  int error = ::fstat(claim, &status) == 0 ? 0 : errno;
  ::close(claim);
  const FileIdentity claimed = identityOf(status);
  bool ours = false;
  // The rename goes only over a claim that is still this run's, checked in the instant before.
  auto renameOverClaim = [&] {
    int checked = namesFile(to, claimed, &ours);
    if (checked == 0 && ours) return ::rename(from, to);
    errno = checked != 0 ? checked : EEXIST;  // the claim was replaced by someone else's file
    return -1;
  };
  if (error == 0 && (error = nameByPath(renameOverClaim)) == 0) return 0;
  // The claim goes again, while it is still ours.
  if (namesFile(to, claimed, &ours) == 0 && ours) ::unlink(to);
  return error;
}

// Some file systems (older network shares) cannot rename without replacing; a link does the
// same there, the temporary name then going by the caller. Those with neither get
// renameOverOwnClaim.
int moveWithoutReplacing(const char* from, const char* to, Move* how) {
  *how = Move::renamed;
  const NamingWay forced = namingWayForced();
  if (forced == NamingWay::best) {
    int error = nameByPath([&] { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); });
    if (!notSupportedHere(error)) return error;
  }
  if (forced != NamingWay::claimThenRename) {
    int error = nameByPath([&] { return ::link(from, to); });
    if (error == 0) *how = Move::linked;
    if (!notSupportedHere(error)) return error;
  }
  *how = Move::renamedOverClaim;
  return renameOverOwnClaim(from, to);
}

int linkUnnamedFile(const UnfinishedFile& unfinished, const char* finalPath) {
  // linkat never replaces: an existing entry of any kind gives EEXIST.
  return nameByPath(
      [&] { return ::linkat(AT_FDCWD, unfinished.workingPath.c_str(), AT_FDCWD, finalPath, AT_SYMLINK_FOLLOW); });
}

void releaseKeeper(UnfinishedFile* unfinished) {
  // The keeper only holds the file: its bytes went through and were synced by the writer's
  // descriptor, so closing it has nothing to report.
  int keeper = descriptorOf(unfinished->keeper);
  unfinished->keeper.handle = -1;
  if (keeper >= 0) ::close(keeper);
}

int queryLength(PlatformFile file, std::int64_t* length) {
  off_t end = ::lseek(descriptorOf(file), 0, SEEK_END);
  if (end < 0) return errno;
  *length = end;
  return 0;
}

namespace {

// One read of the system's, through the file's read-once handle where it has one.
ssize_t readPiece(const PlatformFile& file, unsigned char* into, std::size_t wanted, std::int64_t position) {
  if (file.readOnceHandle != -1) return static_cast<ssize_t>(port::readOnce(file, into, wanted, position));
  return ::pread(descriptorOf(file), into, wanted, static_cast<off_t>(position));
}

}  // namespace

ReadOutcome readAt(PlatformFile file, void* buffer, std::size_t size, std::int64_t offset) {
  ReadOutcome outcome;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (outcome.count < size) {
    std::int64_t position = offset + static_cast<std::int64_t>(outcome.count);
    std::size_t wanted = std::min(size - static_cast<std::size_t>(outcome.count), kLargestCall);
    if (file.skipsHoles) {
      Extent extent = extentAt(file, position, static_cast<std::int64_t>(wanted));
      if (extent.hole > 0) {
        std::memset(bytes + outcome.count, 0, static_cast<std::size_t>(extent.hole));
        outcome.count += static_cast<std::uint64_t>(extent.hole);
        continue;
      }
      if (extent.data == 0) break;  // the end of the file
      wanted = static_cast<std::size_t>(extent.data);
    }
    ssize_t got = readPiece(file, bytes + outcome.count, wanted, position);
    if (got < 0) {
      if (repeatAfter(errno, file.stop)) continue;
      outcome.error = errno;
      break;
    }
    if (got == 0) break;
    outcome.count += static_cast<std::uint64_t>(got);
  }
  return outcome;
}

int openDirectWrites(PlatformFile* file) {
  if (port::fileLivesInMemory(*file)) return ENOTSUP;  // no disk to go to: the cache is the file
  int descriptor = reopenOpenFile(descriptorOf(*file), O_WRONLY | O_DIRECT);
  if (descriptor < 0) return errno;
  file->directWriteHandle = descriptor;
  return 0;
}

int closeDirectWrites(PlatformFile* file) {
  int descriptor = static_cast<int>(file->directWriteHandle);
  file->directWriteHandle = -1;
  return close(descriptor);
}

namespace {

bool alignedForDirectWrite(const void* bytes, std::size_t size, std::int64_t offset) {
  return reinterpret_cast<std::uintptr_t>(bytes) % kDirectWriteAlignment == 0 && size % kDirectWriteAlignment == 0 &&
         offset % static_cast<std::int64_t>(kDirectWriteAlignment) == 0;
}

// One write of the system's: past the cache where the file has a handle for it and the piece
// is aligned for it. A piece that handle refuses (a file system or device that wants more
// alignment, or no such writes for this file after all) goes through the cache.
ssize_t writePiece(const PlatformFile& file, const unsigned char* bytes, std::size_t size, std::int64_t offset) {
  if (file.directWriteHandle != -1 && alignedForDirectWrite(bytes, size, offset)) {
    ssize_t put = ::pwrite(static_cast<int>(file.directWriteHandle), bytes, size, static_cast<off_t>(offset));
    if (put >= 0 || errno != EINVAL) return put;
  }
  return ::pwrite(descriptorOf(file), bytes, size, static_cast<off_t>(offset));
}

}  // namespace

int writeAt(PlatformFile file, const void* data, std::size_t size, std::int64_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t written = 0;
  while (written < size) {
    ssize_t put = writePiece(file, bytes + written, std::min(size - written, kLargestCall),
                             offset + static_cast<std::int64_t>(written));
    if (put < 0) {
      if (repeatAfter(errno, file.stop)) continue;
      return errno;
    }
    if (put == 0) return ENOSPC;
    written += static_cast<std::size_t>(put);
  }
  return 0;
}

int resize(PlatformFile file, std::int64_t length) {
  int result;
  do {
    result = ::ftruncate(descriptorOf(file), static_cast<off_t>(length));
  } while (result != 0 && repeatAfter(errno, file.stop));
  return result == 0 ? 0 : errno;
}

int sync(PlatformFile file) { return syncDescriptor(descriptorOf(file), file.stop); }

int syncFolder(const char* path) {
  std::string folder = folderOf(path);
  int descriptor = openDescriptor(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (descriptor < 0) return errno;
  int error = syncDescriptor(descriptor);
  ::close(descriptor);
  return error;
}

int close(std::intptr_t handle) {
  // A close interrupted by a signal has still released the descriptor on Linux; it must not
  // be retried.
  int result = ::close(static_cast<int>(handle));
  return result == 0 || errno == EINTR ? 0 : errno;
}

int remove(const char* path) { return ::unlink(path) == 0 ? 0 : errno; }

int moveToFreshName(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (!notSupportedHere(errno)) return errno;
  struct stat status;
  if (::lstat(to, &status) == 0) return EEXIST;
  return ::rename(from, to) == 0 ? 0 : errno;
}

int namesFile(const char* path, const FileIdentity& identity, bool* same) {
  struct stat status;
  if (::lstat(path, &status) != 0) return errno;
  *same = sameFile(status, identity);
  return 0;
}


void startWriteback(PlatformFile file, std::int64_t offset, std::int64_t length) {
  ::sync_file_range(descriptorOf(file), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

int forgetWrittenBack(PlatformFile file, std::int64_t offset, std::int64_t length) {
  constexpr unsigned kWaitForTheDisk = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  int result;
  do {
    result = ::sync_file_range(descriptorOf(file), static_cast<off_t>(offset), static_cast<off_t>(length),
                               kWaitForTheDisk);
  } while (result != 0 && repeatAfter(errno, file.stop));
  if (result != 0) return errno;
  // Only a hint: pages it leaves stay cached, which costs memory, never bytes.
  ::posix_fadvise(descriptorOf(file), static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
  return 0;
}

bool fileLivesInMemory(PlatformFile file) {
  struct statfs system;
  return ::fstatfs(descriptorOf(file), &system) == 0 && system.f_type == TMPFS_MAGIC;
}

int listFolder(const std::string& folder, std::vector<std::string>* names) {
  DIR* entries = ::opendir(folder.empty() ? "." : folder.c_str());
  if (entries == nullptr) return errno;
  errno = 0;
  while (const dirent* entry = ::readdir(entries)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(std::move(name));
  }
  int error = errno;
  ::closedir(entries);
  return error;
}

int queryFileTimes(const char* path, FileTimes* times) {
  struct stat status;
  if (::stat(path, &status) != 0) return errno;
  *times = FileTimes{{status.st_atim.tv_sec, status.st_atim.tv_nsec},
                     {status.st_mtim.tv_sec, status.st_mtim.tv_nsec},
                     {status.st_ctim.tv_sec, status.st_ctim.tv_nsec}};
  return 0;
}

namespace {

int stampFrom(const struct stat& status, FileStamp* stamp) {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return errno;
  stamp->identity = identityOf(status);
  stamp->length = status.st_size;
  stamp->regular = S_ISREG(status.st_mode);
  stamp->modified[0] = status.st_mtim.tv_sec;
  stamp->modified[1] = status.st_mtim.tv_nsec;
  stamp->changed[0] = status.st_ctim.tv_sec;
  stamp->changed[1] = status.st_ctim.tv_nsec;
  stamp->takenAt[0] = now.tv_sec;
  stamp->takenAt[1] = now.tv_nsec;
  return 0;
}

}  // namespace

int stampOpenFile(PlatformFile file, FileStamp* stamp) {
  struct stat status;
  if (::fstat(descriptorOf(file), &status) != 0) return errno;
  return stampFrom(status, stamp);
}

int stampFileAt(const char* path, FileStamp* stamp) {
  struct stat status;
  if (::stat(path, &status) != 0) return errno;
  return stampFrom(status, stamp);
}

bool isFolder(const char* path) {
  struct stat status;
  return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool pathExists(const char* path) {
  int descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor >= 0) {
    ::close(descriptor);
    return true;
  }
  struct stat status;
  return ::lstat(path, &status) == 0;
}

}  // namespace port
}  // namespace tarnwick
