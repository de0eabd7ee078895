// Failure injection for the file calls of platform/file.h, compiled into the test build of
// the library only (TARNWICK_FAULT_INJECTION); in the installed library every call goes
// straight to the system.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/file.h"

namespace tarnwick {

// Failure injection for tests. Each kind of call is counted from the last reset; when a
// fault is armed, the call of that kind whose number (from 1) is failingCall fails with
// error instead of reaching the system. Calls made with no fault armed cost one compare.
// open: opening and creating files; seek: length queries; write: writes and resizes;
// sync: file and folder syncs; remove: removals of created files, identity check included;
// name: giving a finished output its name, before its checks; nameByPath: each call that
// names or moves by path after a check (the rename, the link, the claim's create and its
// rename; the move of a file being removed to the run's own name), in the instant after it.
enum class FileCall { open, read, write, seek, sync, close, remove, name, nameByPath, kindCount };

struct FileFault {
  FileCall call = FileCall::open;
  std::uint64_t failingCall = 0;  // 0: no fault
  int error = 0;                  // 0: the call then goes through
  int stallMilliseconds = 0;      // the call first hangs this long, as on a stalled device
  // Runs first, as another program acting in that instant would (takes a name, moves a file).
  void (*before)(void* context) = nullptr;
  void* context = nullptr;
};

// Arms up to kMaxFileFaults faults at once, replacing those armed before; no faults disarms.
inline constexpr int kMaxFileFaults = 4;
void armFileFaults(std::initializer_list<FileFault> faults);
inline void armFileFault(FileFault fault) { armFileFaults({fault}); }
void resetFileCalls();
std::uint64_t countFileCalls(FileCall call);

// How often reads asked the file system where a file's holes lie, from the last reset.
// Never failed: a question it cannot answer means data.
std::uint64_t countHoleQueries();

// The calls that change what lies on the disk, in the order they were made, for tests that
// rebuild every state a crash at any moment can leave. Files are told apart by identity.
struct RecordedFileCall {
  enum class Kind {
    create,      // file; path is its name, "" for an unnamed file
    write,       // file, offset, bytes
    resize,      // file; offset is the new length
    sync,        // file
    name,        // file gets the name path (a link)
    rename,      // the entry fromPath moves to path
    remove,      // the entry path goes
    syncFolder,  // the folder of path
  };
  Kind kind = Kind::create;
  FileIdentity file;
  std::string path;
  std::string fromPath;
  std::int64_t offset = 0;
  std::vector<unsigned char> bytes;
};

// Recording starts empty; stopping returns what was recorded.
void startRecordingFileCalls();
std::vector<RecordedFileCall> stopRecordingFileCalls();

// With true, outputs are written under a temporary name even where the file system has
// unnamed files, as on file systems that lack them.
void useTemporaryNamesForTesting(bool always);

// Which way a temporary name becomes the output's own, as on the file systems that lack the
// better ones: the best the system has; a link and an unlink (no non-replacing rename, as on
// older network shares); or the name claimed by an exclusive create and the file renamed over
// its own claim (neither, as on FUSE file systems without links).
enum class NamingWay { best, linkThenUnlink, claimThenRename };
void useNamingWayForTesting(NamingWay way);

// Counts the call and returns the error it is to fail with, or 0 to let it through. Called
// by each platform's implementation of the file calls.
#if TARNWICK_FAULT_INJECTION
int injectedFileError(FileCall call);
void noteHoleQuery();
bool recordingFileCalls();
void recordFileCall(RecordedFileCall call);
bool temporaryNamesForced();
NamingWay namingWayForced();
#else
inline int injectedFileError(FileCall) { return 0; }
inline void noteHoleQuery() {}
inline bool recordingFileCalls() { return false; }
inline void recordFileCall(const RecordedFileCall&) {}
inline bool temporaryNamesForced() { return false; }
inline NamingWay namingWayForced() { return NamingWay::best; }
#endif

}  // namespace tarnwick
