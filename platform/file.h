// The one place that calls the operating system's file functions. Everything else in the
// project reaches files through these calls, so a port to another system changes only this
// folder; a test build of the library can make any single call fail (file_faults.h).
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick {

struct KnownExtents;
struct ReadOnceWindow;

// The largest piece one read or write asks of the system (or of a host's read callback) at
// once: every system takes it, and a longer request is made in such pieces.
inline constexpr std::size_t kLargestFileCall = std::size_t{1} << 30;

// An open file: the system's handle, and what reading it has learnt of its holes. Copies
// share both; whoever opened the file closes it with closeFile.
struct PlatformFile {
  std::intptr_t handle = -1;  // the system's handle: a descriptor, or a Windows HANDLE
  bool skipsHoles = false;  // reads fill the file's holes with zeros instead of reading them
  // What the file system said last about where the file holds data, shared by every copy of
  // one open file, so that reading a stretch front to back asks it once, not once per read.
  std::shared_ptr<KnownExtents> knownExtents;
  // A file still being written: what the file system says of its holes holds only below
  // *settledEnd - settledStart (settledEnd counts from a point settledStart bytes before the
  // file's first byte), where nothing changes any more; beyond, the file is read as it is.
  const std::atomic<std::int64_t>* settledEnd = nullptr;
  std::int64_t settledStart = 0;
  // A second handle on the same file for reading it once (openReadOnceReads), or -1, and
  // what it knows of the stretch it reads next.
  std::intptr_t readOnceHandle = -1;
  std::shared_ptr<ReadOnceWindow> readOnceWindow;
  // A second handle on the same file for writing past the page cache (openDirectWrites), or -1.
  std::intptr_t directWriteHandle = -1;
  // The stop of the job the file is in, or null: a call on it that a signal interrupts (the
  // program's own stop signal, on a device that stalls) ends with EINTR once *stop is nonzero,
  // so that the job winds down; otherwise, and always for a file in no job, it is repeated.
  const std::atomic<int>* stop = nullptr;
};

// Which file a path named when this run created it, so that clean-up removes that file only
// and never one that took its name later.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
};

// What a read delivered: the byte count, and the system's error number when the read
// stopped early because of an error (0 when it stopped at the end of the file).
struct ReadOutcome {
  std::uint64_t count = 0;
  int error = 0;
};

// Opens a regular file or a block device for reading, without blocking and without
// denying others access. Directories, FIFOs, sockets and character devices are refused.
// Returns 0 or the system's error number.
int openFileForReading(const char* path, PlatformFile* file);

// Creates a new file for writing and tells which file it created. Never replaces or follows
// an existing entry: an existing file, directory or symbolic link (even a dangling one)
// gives EEXIST.
int createFileExclusively(const char* path, PlatformFile* file, FileIdentity* identity);

// An output while it is written and checked: it has no name of its own yet, so a file under
// the output's name is always a finished one, also after a crash, a power loss or a kill.
// Where the file system has unnamed files (Linux), it has none at all and the system drops it
// when the run ends early; elsewhere it lies beside the output under a temporary name that
// says what it is (see temporaryNameFor) and is removed when the run fails.
struct UnfinishedFile {
  std::string workingPath;     // opens the file until it is named: the temporary name, or a
                               // name of the open unnamed file that only this process sees
  bool temporaryName = false;  // workingPath is a real entry in the folder
  PlatformFile keeper;         // holds an unnamed file open until it is named or dropped
};

// The temporary name of an unfinished output: beside it, e.g. "game.qpk.unfinished-1f2e3d4c".
inline constexpr char kTemporaryMark[] = ".unfinished-";
inline constexpr std::size_t kTemporarySuffixLength = sizeof kTemporaryMark - 1 + 8;
inline std::string temporaryNameFor(const std::string& finalPath, std::uint32_t nonce) {
  std::string name = finalPath + kTemporaryMark;
  for (int shift = 28; shift >= 0; shift -= 4) name += "0123456789abcdef"[(nonce >> shift) & 0xF];
  return name;
}

// Creates the file that is to become finalPath, empty and open for writing, and tells which
// file it is. Nothing is created under finalPath itself.
int createUnfinishedFile(const char* finalPath, PlatformFile* file, FileIdentity* identity,
                         UnfinishedFile* unfinished);

// Gives the finished file the name finalPath, without ever replacing what is there: EEXIST
// when something took the name meanwhile (the file then stays unfinished). Only the file
// identity describes, the one this run wrote, gets the name: kNotTheFileWritten when the
// temporary name leads elsewhere now (the file was moved away or replaced), and both stay as
// they are; kNamedAnotherFile when what the name leads to once given is not that file, and
// kNamedUnchecked when that could not be checked. The
// folder is not synced. On success an unnamed file's keeper is closed.
int nameFinishedFile(const char* finalPath, UnfinishedFile* unfinished, const FileIdentity& identity);

// nameFinishedFile's answer when the temporary name leads to another file than the one written.
#ifdef ESTALE
inline constexpr int kNotTheFileWritten = ESTALE;
#else
inline constexpr int kNotTheFileWritten = 116;  // Windows' C library has no ESTALE; Linux's value
#endif

// nameFinishedFile's answer when the name, once given, leads to another file than the one
// written: another program put its own in the temporary file's place in the instant of the
// naming call, or over the name just after. That file keeps the name and is not touched, nor
// is the temporary name. No system error number is negative.
inline constexpr int kNamedAnotherFile = -2;

// nameFinishedFile's answer when the name was given but what it leads to could not be checked
// for want of memory: the output counts as named (its removal goes by that name), and the run
// fails for the memory.
inline constexpr int kNamedUnchecked = -3;

// Lets an unnamed file go: closing its keeper is the end of it. A temporary name is removed
// by the caller, with removeCreatedFile.
void dropUnfinishedFile(UnfinishedFile* unfinished);

// Length of the file in bytes (of the device, for a block device).
int queryFileLength(PlatformFile file, std::int64_t* length);

// Reads up to size bytes at offset; short only at the end of the file or on an error. A
// call interrupted once the file's job was asked to stop returns EINTR (see PlatformFile::stop).
ReadOutcome readFileAt(PlatformFile file, void* buffer, std::size_t size, std::int64_t offset);

// The page cache's unit: a file read once is let go of in whole pieces of this size, so its
// reads are best made at offsets aligned to it.
inline constexpr std::size_t kReadOnceAlignment = 4096;

// From now on, reads of this copy of file leave the page cache as they found it: what the
// cache holds of the file is taken from it, and what it does not hold is read from the disk
// ahead of the reads (the system's read-ahead is the reader's own here) and let go of once
// read or passed. For an input read once front to back: a file just copied or dumped is never
// read from the disk again, and a cold 25 GB one does not push the user's other files out of
// memory. 0, or the system's error, where the system cannot tell what the cache holds, or the
// file lives in memory anyway; the file is then read as before. The bytes read are the same
// either way.
//
// The system's read-ahead moves only while the reads come. For a file whose reads come
// unevenly, a thread of the file's own also keeps the disk reading steadily ahead of them.
enum class ReadOnceAhead { withTheReads, steadily };
int openReadOnceReads(PlatformFile* file, ReadOnceAhead ahead);

// Ends what openReadOnceReads began on this copy of file; the file itself stays open.
void closeReadOnceReads(PlatformFile* file);

// Writes all size bytes at offset. Returns 0 or the system's error number (EINTR when a
// stop interrupted it).
int writeFileAt(PlatformFile file, const void* data, std::size_t size, std::int64_t offset);

// What a write past the page cache must be aligned to: its bytes in memory, its offset and
// its length.
inline constexpr std::size_t kDirectWriteAlignment = 4096;

// From now on, writes through this copy of file whose memory, offset and length are aligned to
// kDirectWriteAlignment go past the page cache, straight to the disk; the others, and any the
// file system refuses that way, go through the cache as before. For an output nothing reads
// while it is written: the kernel then neither takes nor fills a page for it, which on some
// machines costs more than the disk's own time. Reads of the file still go through the cache
// and see every byte written. 0, or the system's error (ENOTSUP for a file in memory, or where
// the system has no such writes); the file is then written as before.
int openDirectWrites(PlatformFile* file);

// Ends what openDirectWrites began on this copy of file; the file itself stays open. 0, or the
// system's error of closing the second handle.
int closeDirectWrites(PlatformFile* file);

// Sets the length of the file; bytes beyond the old end read as zero.
int resizeFile(PlatformFile file, std::int64_t length);

// Returns once everything written to the file has reached the disk.
int syncFile(PlatformFile file);

// Asks the system to start writing [offset, offset + length) to the disk now, without waiting
// for it, so the disk works while the caller produces the next bytes and the final syncFile
// has little left to do. Only a hint: a write that fails shows at the sync.
void startWriteback(PlatformFile file, std::int64_t offset, std::int64_t length);

// Waits until [offset, offset + length), handed to the disk with startWriteback, is on it,
// then lets the page cache drop it: an output written once and read back seldom then holds no
// more memory than the stretches still on their way, and the pages it gives back serve the
// next writes, which costs far less than taking fresh ones. Returns 0, or the system's error
// of a write that failed on the way: the final syncFile may no longer report it.
int forgetWrittenBack(PlatformFile file, std::int64_t offset, std::int64_t length);

// Whether the file's bytes live in memory and nowhere else (a tmpfs). Writing new bytes there
// costs mostly the taking of fresh pages, which platform/file_pages.h can do ahead of the
// writes.
bool fileLivesInMemory(PlatformFile file);

// Makes the folder entry of path durable: syncs the folder that holds it.
int syncFolderOf(const char* path);

// Closes the file and marks the handle closed. Returns 0 or the system's error number.
int closeFile(PlatformFile* file);

// Removes whatever path names. For files the caller owns outright (scratch files, tests).
int removeFile(const char* path);

enum class RemovalResult {
  removed,
  movedOrReplaced,  // path no longer names the file: it was left alone
  failed,           // error says why
};
struct Removal {
  RemovalResult result = RemovalResult::removed;
  int error = 0;
};

// Removes path only while it still names the file identity describes; the removal itself goes
// by a name only this run knows, so a file another program swaps in under path is never
// removed (see file.cpp).
Removal removeCreatedFile(const char* path, const FileIdentity& identity);

// The names of the entries in folder ("" for the current folder), without "." and "..".
// Returns 0 or the system's error number.
int listFolder(const std::string& folder, std::vector<std::string>* names);

// When a file was last read, written and changed, in seconds and nanoseconds since 1970.
struct FileTimes {
  std::int64_t accessed[2] = {};
  std::int64_t modified[2] = {};
  std::int64_t changed[2] = {};
};
int queryFileTimes(const char* path, FileTimes* times);

// What the file system tells of a file without reading it: which file it is, how long, when
// its bytes and its entry last changed (seconds and nanoseconds since 1970), and the system's
// clock when it was asked. A file written since shows it in its length or its times, as far
// as the file system's clock runs fine enough to tell (see verify/files_as_opened.h).
struct FileStamp {
  FileIdentity identity;
  std::int64_t length = 0;
  bool regular = false;  // a regular file: a device's length and times say nothing of its bytes
  std::int64_t modified[2] = {};
  std::int64_t changed[2] = {};
  std::int64_t takenAt[2] = {};
};

// The stamp of the file open in file; 0 or the system's error number.
int stampOpenFile(PlatformFile file, FileStamp* stamp);

// The stamp of the file path names now, following links as opening it does; 0 or the
// system's error number (ENOENT when nothing is there).
int stampFileAt(const char* path, FileStamp* stamp);

// True when path names an existing folder (or a link to one).
bool isFolder(const char* path);

// True when anything exists at path: a file that can be opened for reading, or any entry
// the file system knows of, including one that cannot be opened and a dangling link.
bool pathExists(const char* path);

}  // namespace tarnwick
