// The file calls on Windows. Paths are UTF-8 inside the program and UTF-16 here, so names
// outside the current code page work; errors are mapped to the errno values the rest of the
// program words, so the messages read as they do on Linux.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/file_faults.h"
#include "platform/file_port.h"
#include "platform/path.h"
#include "platform/wide_text.h"

namespace tarnwick {
namespace {

HANDLE handleOf(PlatformFile file) { return reinterpret_cast<HANDLE>(file.handle); }

int errnoFrom(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_OPERATION_ABORTED:
      return EINTR;
    case ERROR_DIRECTORY:
      return EISDIR;
    default:
      return EIO;
  }
}

int lastErrno() { return errnoFrom(GetLastError()); }

OVERLAPPED at(std::int64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
  overlapped.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return overlapped;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool identityOf(HANDLE handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return false;
  identity->device = information.dwVolumeSerialNumber;
  identity->node = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  return true;
}

// Whether path names the file identity describes; ENOENT when nothing is there.
int namesSameFile(const std::wstring& path, const FileIdentity& identity, bool* same) {
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastErrno();
  FileIdentity found;
  bool known = identityOf(handle, &found);
  int error = known ? 0 : lastErrno();
  CloseHandle(handle);
  if (!known) return error;
  *same = found.device == identity.device && found.node == identity.node;
  return 0;
}

std::int64_t unixTimeFrom(const FILETIME& time, std::int64_t* nanoseconds) {
  // FILETIME counts 100 ns since 1601; the Unix epoch is 11,644,473,600 s later.
  std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  *nanoseconds = static_cast<std::int64_t>(ticks % 10000000) * 100;
  return static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL;
}

}  // namespace

namespace {

// A sparse file whose file system says where its data lies: its holes need not be read.
bool isSparseWithRanges(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information) ||
      !(information.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE)) {
    return false;
  }
  FILE_ALLOCATED_RANGE_BUFFER wanted{};
  wanted.Length.QuadPart = 1;
  FILE_ALLOCATED_RANGE_BUFFER range;
  DWORD returned = 0;
  return DeviceIoControl(handle, FSCTL_QUERY_ALLOCATED_RANGES, &wanted, sizeof wanted, &range, sizeof range,
                         &returned, nullptr) != 0 ||
         GetLastError() == ERROR_MORE_DATA;
}

}  // namespace

// Windows has no signals that interrupt a call: PlatformFile::stop has nothing to end there.

namespace port {

bool identityOfOpenFile(PlatformFile file, FileIdentity* identity) { return identityOf(handleOf(file), identity); }

int openForReading(const char* path, PlatformFile* file) {
  std::wstring wide = widen(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastErrno();
  // Devices (NUL, CON) and pipes are no images, as character devices and FIFOs are not.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return EINVAL;
  }
  file->handle = reinterpret_cast<std::intptr_t>(handle);
  file->skipsHoles = isSparseWithRanges(handle);
  return 0;
}

int createNewFile(const char* path, PlatformFile* file, FileIdentity* identity) {
  std::wstring wide = widen(path);
  // Other readers may look at the file while it is written; nobody else may write it.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastErrno();
  if (!identityOf(handle, identity)) {
    int error = lastErrno();
    CloseHandle(handle);
    DeleteFileW(wide.c_str());
    return error;
  }
  // Zero runs stay unwritten; on a sparse file they take no room. File systems without
  // sparse files (FAT32) refuse, and then the zeros are simply stored.
  DWORD returned = 0;
  DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  file->handle = reinterpret_cast<std::intptr_t>(handle);
  return 0;
}

int checkOutputName(const char* finalPath, std::string* temporaryStem) {
  *temporaryStem = finalPath;
  return 0;
}

// Windows has no unnamed files: the output is written under a temporary name beside it.
bool createUnnamedFile(const char*, PlatformFile*, FileIdentity*, UnfinishedFile*) { return false; }

int moveWithoutReplacing(const char* from, const char* to, Move* how) {
  *how = Move::renamed;
  if (int error = injectedFileError(FileCall::nameByPath)) return error;
  // Without MOVEFILE_REPLACE_EXISTING an existing entry makes the move fail.
  return MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : lastErrno();
}

int linkUnnamedFile(const UnfinishedFile&, const char*) { return ENOTSUP; }

void releaseKeeper(UnfinishedFile* unfinished) { unfinished->keeper = PlatformFile{}; }

int queryLength(PlatformFile file, std::int64_t* length) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handleOf(file), &size)) return lastErrno();
  *length = size.QuadPart;
  return 0;
}

// Unbuffered reads here want the volume's sector size, which a handle does not tell for
// every kind of file it may be; the cache's reads are kept.
// Windows keeps no page cache a program can ask about or trim: a file is read as it is.
int openReadOnce(PlatformFile*, ReadOnceAhead) { return ENOTSUP; }
std::int64_t readOnce(const PlatformFile&, void*, std::size_t, std::int64_t) {
  errno = ENOTSUP;
  return -1;
}
void closeReadOnce(PlatformFile* file) { file->readOnceHandle = -1; }

// Not built for Windows: every output there is written through the cache.
int openDirectWrites(PlatformFile*) { return ENOTSUP; }
int closeDirectWrites(PlatformFile* file) {
  file->directWriteHandle = -1;
  return 0;
}

namespace {

ReadOutcome readAllocated(PlatformFile file, unsigned char* bytes, std::size_t size, std::int64_t offset) {
  ReadOutcome outcome;
  while (outcome.count < size) {
    std::size_t wanted = size - outcome.count;
    if (wanted > kLargestCall) wanted = kLargestCall;
    OVERLAPPED position = at(offset + static_cast<std::int64_t>(outcome.count));
    DWORD got = 0;
    if (!ReadFile(handleOf(file), bytes + outcome.count, static_cast<DWORD>(wanted), &got, &position)) {
      DWORD error = GetLastError();
      if (error != ERROR_HANDLE_EOF) outcome.error = errnoFrom(error);
      break;
    }
    if (got == 0) break;
    outcome.count += got;
  }
  return outcome;
}

// The ranges of [offset, offset + size) that hold data; false when the file system cannot
// say, or there are more than fit, and the whole stretch is then read.
constexpr DWORD kMostRanges = 64;
bool allocatedRanges(HANDLE handle, std::int64_t offset, std::size_t size, FILE_ALLOCATED_RANGE_BUFFER* ranges,
                     DWORD* count) {
  FILE_ALLOCATED_RANGE_BUFFER wanted;
  wanted.FileOffset.QuadPart = offset;
  wanted.Length.QuadPart = static_cast<LONGLONG>(size);
  DWORD returned = 0;
  if (!DeviceIoControl(handle, FSCTL_QUERY_ALLOCATED_RANGES, &wanted, sizeof wanted, ranges,
                       kMostRanges * sizeof *ranges, &returned, nullptr)) {
    return false;
  }
  *count = returned / sizeof *ranges;
  return true;
}

// Holes read as zeros whether they are read or not; a sparse dump is mostly holes, and
// skipping them spares the file system the work.
ReadOutcome readSkippingHoles(PlatformFile file, unsigned char* bytes, std::size_t size, std::int64_t offset) {
  HANDLE handle = handleOf(file);
  LARGE_INTEGER length;
  FILE_ALLOCATED_RANGE_BUFFER ranges[kMostRanges];
  DWORD count = 0;
  if (!GetFileSizeEx(handle, &length) || !allocatedRanges(handle, offset, size, ranges, &count)) {
    return readAllocated(file, bytes, size, offset);
  }
  // Up to the end of the file only, as a plain read delivers.
  std::int64_t end = offset + static_cast<std::int64_t>(size);
  if (end > length.QuadPart) end = length.QuadPart;
  ReadOutcome outcome;
  if (end <= offset) return outcome;
  std::int64_t position = offset;
  for (DWORD i = 0; i <= count; ++i) {
    std::int64_t dataStart = i < count ? std::max(ranges[i].FileOffset.QuadPart, offset) : end;
    std::int64_t dataEnd = i < count ? std::min(ranges[i].FileOffset.QuadPart + ranges[i].Length.QuadPart, end) : end;
    if (dataStart > end) dataStart = end;
    if (dataStart > position) {
      std::memset(bytes + (position - offset), 0, static_cast<std::size_t>(dataStart - position));
      position = dataStart;
    }
    if (dataEnd > position) {
      auto piece = static_cast<std::size_t>(dataEnd - position);
      ReadOutcome got = readAllocated(file, bytes + (position - offset), piece, position);
      position += static_cast<std::int64_t>(got.count);
      if (got.count < piece) {
        outcome.count = static_cast<std::size_t>(position - offset);
        outcome.error = got.error;
        return outcome;
      }
    }
  }
  outcome.count = static_cast<std::size_t>(position - offset);
  return outcome;
}

}  // namespace

ReadOutcome readAt(PlatformFile file, void* buffer, std::size_t size, std::int64_t offset) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  if (file.skipsHoles) return readSkippingHoles(file, bytes, size, offset);
  return readAllocated(file, bytes, size, offset);
}

int writeAt(PlatformFile file, const void* data, std::size_t size, std::int64_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t written = 0;
  while (written < size) {
    std::size_t piece = size - written;
    if (piece > kLargestCall) piece = kLargestCall;
    OVERLAPPED position = at(offset + static_cast<std::int64_t>(written));
    DWORD put = 0;
    if (!WriteFile(handleOf(file), bytes + written, static_cast<DWORD>(piece), &put, &position)) return lastErrno();
    if (put == 0) return ENOSPC;
    written += put;
  }
  return 0;
}

int resize(PlatformFile file, std::int64_t length) {
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = length;
  return SetFileInformationByHandle(handleOf(file), FileEndOfFileInfo, &end, sizeof end) ? 0 : lastErrno();
}

int sync(PlatformFile file) {
  return FlushFileBuffers(handleOf(file)) ? 0 : lastErrno();
}

int syncFolder(const char*) {
  // NTFS journals its folder entries itself; Windows offers no way to flush a folder.
  return 0;
}

int close(std::intptr_t handle) { return CloseHandle(reinterpret_cast<HANDLE>(handle)) ? 0 : lastErrno(); }

int remove(const char* path) { return DeleteFileW(widen(path).c_str()) ? 0 : lastErrno(); }

int moveToFreshName(const char* from, const char* to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing entry makes the move fail.
  return MoveFileExW(widen(from).c_str(), widen(to).c_str(), 0) ? 0 : lastErrno();
}

int namesFile(const char* path, const FileIdentity& identity, bool* same) {
  return namesSameFile(widen(path), identity, same);
}


void startWriteback(PlatformFile, std::int64_t, std::int64_t) {
  // Windows writes a file's cached pages back on its own; nothing to hint.
}

// Windows' cache manager trims a file written front to back on its own.
int forgetWrittenBack(PlatformFile, std::int64_t, std::int64_t) { return 0; }

// No Windows file system keeps a file's bytes in memory only.
bool fileLivesInMemory(PlatformFile) { return false; }

int listFolder(const std::string& folder, std::vector<std::string>* names) {
  std::wstring pattern = widen((folder.empty() ? std::string(".\\") : folder) + "*");
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return lastErrno();
  do {
    std::string name = narrow(entry.cFileName);
    if (name != "." && name != "..") names->push_back(name);
  } while (FindNextFileW(search, &entry));
  int error = GetLastError() == ERROR_NO_MORE_FILES ? 0 : lastErrno();
  FindClose(search);
  return error;
}

int queryFileTimes(const char* path, FileTimes* times) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) return lastErrno();
  times->accessed[0] = unixTimeFrom(data.ftLastAccessTime, &times->accessed[1]);
  times->modified[0] = unixTimeFrom(data.ftLastWriteTime, &times->modified[1]);
  times->changed[0] = unixTimeFrom(data.ftLastWriteTime, &times->changed[1]);
  return 0;
}

namespace {

// From the handle, not the folder entry: NTFS brings an entry's times up to date only now and
// then, a file's own at every change.
int stampOf(HANDLE handle, FileStamp* stamp) {
  BY_HANDLE_FILE_INFORMATION information;
  FILE_BASIC_INFO times;
  LARGE_INTEGER length;
  if (!GetFileInformationByHandle(handle, &information) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times) || !GetFileSizeEx(handle, &length)) {
    return lastErrno();
  }
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  auto fileTime = [](const LARGE_INTEGER& value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(value.QuadPart));
    time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(value.QuadPart) >> 32);
    return time;
  };
  stamp->identity.device = information.dwVolumeSerialNumber;
  stamp->identity.node = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  stamp->length = length.QuadPart;
  stamp->regular = GetFileType(handle) == FILE_TYPE_DISK &&
                   (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  stamp->modified[0] = unixTimeFrom(fileTime(times.LastWriteTime), &stamp->modified[1]);
  stamp->changed[0] = unixTimeFrom(fileTime(times.ChangeTime), &stamp->changed[1]);
  stamp->takenAt[0] = unixTimeFrom(now, &stamp->takenAt[1]);
  return 0;
}

}  // namespace

int stampOpenFile(PlatformFile file, FileStamp* stamp) { return stampOf(handleOf(file), stamp); }

int stampFileAt(const char* path, FileStamp* stamp) {
  HANDLE handle = CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastErrno();
  int error = stampOf(handle, stamp);
  CloseHandle(handle);
  return error;
}

bool isFolder(const char* path) {
  DWORD attributes = GetFileAttributesW(widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool pathExists(const char* path) {
  if (GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

}  // namespace port
}  // namespace tarnwick
