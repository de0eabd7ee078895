// The file calls both ports share: where the test build fails a call or records it for the
// crash-state tests, and the steps of creating and naming an output that are the same on
// every system. The system calls themselves are the port's (file_port.h).
#include <cerrno>
#include <new>
#include <utility>

#include "platform/file.h"
#include "platform/file_faults.h"
#include "platform/file_port.h"
#include "platform/path.h"
#include "platform/random_seed.h"

namespace tarnwick {
namespace {

// How many temporary names are tried before giving up: each is random, so only a folder
// crowded with leftovers of earlier runs ever needs a second.
constexpr int kTemporaryNameAttempts = 16;

// What the test build records of a call that changes the disk (nothing, in the installed
// library): the call, on the file that file has open.
void recordFileChange(RecordedFileCall::Kind kind, PlatformFile file, std::int64_t offset = 0,
                      const void* bytes = nullptr, std::size_t size = 0, const char* path = "") {
  if (!recordingFileCalls()) return;
  RecordedFileCall call;
  call.kind = kind;
  port::identityOfOpenFile(file, &call.file);
  call.offset = offset;
  if (bytes != nullptr) {
    const auto* first = static_cast<const unsigned char*>(bytes);
    call.bytes.assign(first, first + size);
  }
  call.path = path;
  recordFileCall(std::move(call));
}

void recordEntryChange(RecordedFileCall::Kind kind, const char* path, const char* fromPath = "") {
  if (!recordingFileCalls()) return;
  RecordedFileCall call;
  call.kind = kind;
  call.path = path;
  call.fromPath = fromPath;
  recordFileCall(std::move(call));
}

// Removes the file identity describes from path, having checked that path leads to it. No
// system removes a file but by a name, and path is one another program may swap in the
// instant after the check: so the file first goes to a fresh name beside it that only this
// run knows ("tarnwick.unfinished-..."), is checked there, and is removed under that name. A
// file swapped in is moved back, never removed. Where the file system cannot rename, the
// file is removed under path, just after the check.
Removal removeByOwnName(const char* path, const FileIdentity& identity) {
  bool same = false;
  if (int error = port::namesFile(path, identity, &same)) {
    if (error == ENOENT) return Removal{RemovalResult::movedOrReplaced, 0};
    return Removal{RemovalResult::failed, error};
  }
  if (!same) return Removal{RemovalResult::movedOrReplaced, 0};
  std::string ownName;
  int error = EEXIST;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && error == EEXIST; ++attempt) {
    ownName = temporaryNameFor(folderOf(path) + "tarnwick", static_cast<std::uint32_t>(randomSeed()));
    error = injectedFileError(FileCall::nameByPath);
    if (error == 0) error = port::moveToFreshName(path, ownName.c_str());
  }
  if (error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP) {
    if (int removed = port::remove(path)) return Removal{RemovalResult::failed, removed};
    recordEntryChange(RecordedFileCall::Kind::remove, path);
    return Removal{};
  }
  if (error != 0) return Removal{RemovalResult::failed, error};
  recordEntryChange(RecordedFileCall::Kind::rename, ownName.c_str(), path);
  auto moveBack = [&] {
    if (port::moveToFreshName(ownName.c_str(), path) == 0) {
      recordEntryChange(RecordedFileCall::Kind::rename, path, ownName.c_str());
    }
  };
  if (port::namesFile(ownName.c_str(), identity, &same) != 0 || !same) {
    moveBack();  // another program's file, swapped in under path
    return Removal{RemovalResult::movedOrReplaced, 0};
  }
  if (int removed = port::remove(ownName.c_str())) {
    moveBack();  // left where the run's words say it is
    return Removal{RemovalResult::failed, removed};
  }
  recordEntryChange(RecordedFileCall::Kind::remove, ownName.c_str());
  return Removal{};
}

}  // namespace

int openFileForReading(const char* path, PlatformFile* file) {
  if (int error = injectedFileError(FileCall::open)) return error;
  return port::openForReading(path, file);
}

int createFileExclusively(const char* path, PlatformFile* file, FileIdentity* identity) {
  if (int error = injectedFileError(FileCall::open)) return error;
  if (int error = port::createNewFile(path, file, identity)) return error;
  recordFileChange(RecordedFileCall::Kind::create, *file, 0, nullptr, 0, path);
  return 0;
}

int createUnfinishedFile(const char* finalPath, PlatformFile* file, FileIdentity* identity,
                         UnfinishedFile* unfinished) {
  if (int error = injectedFileError(FileCall::open)) return error;
  std::string stem;
  if (int error = port::checkOutputName(finalPath, &stem)) return error;
  if (!temporaryNamesForced() && port::createUnnamedFile(finalPath, file, identity, unfinished)) {
    recordFileChange(RecordedFileCall::Kind::create, *file);
    return 0;
  }
  // A name already taken (a leftover of another run) is skipped for another.
  int error = EEXIST;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && error == EEXIST; ++attempt) {
    std::string workingPath = temporaryNameFor(stem, static_cast<std::uint32_t>(randomSeed()));
    error = port::createNewFile(workingPath.c_str(), file, identity);
    if (error != 0) continue;
    unfinished->workingPath = std::move(workingPath);
    unfinished->temporaryName = true;
    unfinished->keeper = PlatformFile{};
    recordFileChange(RecordedFileCall::Kind::create, *file, 0, nullptr, 0, unfinished->workingPath.c_str());
  }
  return error;
}

// The steps after a name is given, where memory may fail (a path widened on Windows): the
// name stands given either way, which kNamedUnchecked tells the caller.
template <typename Step>
int afterNameGiven(Step step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return kNamedUnchecked;
  }
}

int nameFinishedFile(const char* finalPath, UnfinishedFile* unfinished, const FileIdentity& identity) {
  if (int error = injectedFileError(FileCall::name)) return error;
  const char* workingPath = unfinished->workingPath.c_str();
  // What the name leads to once given is checked too: a call by path names whatever lies
  // under the temporary name in its instant, and another program may act just after it.
  auto namesTheFileWritten = [&] {
    bool same = false;
    return port::namesFile(finalPath, identity, &same) == 0 && same;
  };
  if (unfinished->temporaryName) {
    // A temporary name is an entry anyone may move or replace (an unnamed file is reached
    // through the run's own descriptor): whatever lies there now is not named unless it is
    // the file this run wrote.
    bool same = false;
    int error = port::namesFile(workingPath, identity, &same);
    if (error == ENOENT || (error == 0 && !same)) return kNotTheFileWritten;
    if (error != 0) return error;
    port::Move how = port::Move::renamed;
    if ((error = port::moveWithoutReplacing(workingPath, finalPath, &how)) != 0) return error;
    // The claim is recorded as an empty file of no identity under the name.
    if (how == port::Move::renamedOverClaim) recordEntryChange(RecordedFileCall::Kind::create, finalPath);
    recordEntryChange(how == port::Move::linked ? RecordedFileCall::Kind::name : RecordedFileCall::Kind::rename,
                      finalPath, workingPath);
    return afterNameGiven([&] {
      if (!namesTheFileWritten()) return kNamedAnotherFile;
      // A temporary name a link left goes while it still leads to the file. Should it fail
      // to go, it is only a second name of the same finished file.
      if (how == port::Move::linked) removeByOwnName(workingPath, identity);
      return 0;
    });
  }
  if (int error = port::linkUnnamedFile(*unfinished, finalPath)) return error;
  recordFileChange(RecordedFileCall::Kind::name, unfinished->keeper, 0, nullptr, 0, finalPath);
  int checked = afterNameGiven([&] { return namesTheFileWritten() ? 0 : kNamedAnotherFile; });
  if (checked == 0) dropUnfinishedFile(unfinished);
  return checked;
}

void dropUnfinishedFile(UnfinishedFile* unfinished) { port::releaseKeeper(unfinished); }

int queryFileLength(PlatformFile file, std::int64_t* length) {
  if (int error = injectedFileError(FileCall::seek)) return error;
  return port::queryLength(file, length);
}

ReadOutcome readFileAt(PlatformFile file, void* buffer, std::size_t size, std::int64_t offset) {
  if (int error = injectedFileError(FileCall::read)) return ReadOutcome{0, error};
  return port::readAt(file, buffer, size, offset);
}

int openReadOnceReads(PlatformFile* file, ReadOnceAhead ahead) {
  if (file->readOnceHandle != -1) return 0;
  return port::openReadOnce(file, ahead);
}

void closeReadOnceReads(PlatformFile* file) { port::closeReadOnce(file); }

int openDirectWrites(PlatformFile* file) {
  if (file->directWriteHandle != -1) return 0;
  return port::openDirectWrites(file);
}

int closeDirectWrites(PlatformFile* file) {
  if (file->directWriteHandle == -1) return 0;
  return port::closeDirectWrites(file);
}

int writeFileAt(PlatformFile file, const void* data, std::size_t size, std::int64_t offset) {
  if (int error = injectedFileError(FileCall::write)) return error;
  if (int error = port::writeAt(file, data, size, offset)) return error;
  recordFileChange(RecordedFileCall::Kind::write, file, offset, data, size);
  return 0;
}

int resizeFile(PlatformFile file, std::int64_t length) {
  if (int error = injectedFileError(FileCall::write)) return error;
  if (int error = port::resize(file, length)) return error;
  recordFileChange(RecordedFileCall::Kind::resize, file, length);
  return 0;
}

int syncFile(PlatformFile file) {
  if (int error = injectedFileError(FileCall::sync)) return error;
  if (int error = port::sync(file)) return error;
  recordFileChange(RecordedFileCall::Kind::sync, file);
  return 0;
}

int syncFolderOf(const char* path) {
  if (int error = injectedFileError(FileCall::sync)) return error;
  if (int error = port::syncFolder(path)) return error;
  recordEntryChange(RecordedFileCall::Kind::syncFolder, path);
  return 0;
}

int closeFile(PlatformFile* file) {
  // A handle for writes past the cache that its writer left open goes with the file.
  int directError = closeDirectWrites(file);
  std::intptr_t handle = file->handle;
  file->handle = -1;
  file->knownExtents.reset();
  if (handle == -1) return directError;
  int injected = injectedFileError(FileCall::close);
  // The handle is released even when a fault is injected, so tests leak nothing.
  int error = port::close(handle);
  if (injected != 0) return injected;
  return error != 0 ? error : directError;
}

int removeFile(const char* path) {
  if (int error = port::remove(path)) return error;
  recordEntryChange(RecordedFileCall::Kind::remove, path);
  return 0;
}

Removal removeCreatedFile(const char* path, const FileIdentity& identity) {
  if (int error = injectedFileError(FileCall::remove)) return Removal{RemovalResult::failed, error};
  try {
    return removeByOwnName(path, identity);
  } catch (const std::bad_alloc&) {  // no memory for a name: the file stays, and is named
    return Removal{RemovalResult::failed, ENOMEM};
  }
}

void startWriteback(PlatformFile file, std::int64_t offset, std::int64_t length) {
  port::startWriteback(file, offset, length);
}
int forgetWrittenBack(PlatformFile file, std::int64_t offset, std::int64_t length) {
  return port::forgetWrittenBack(file, offset, length);
}
bool fileLivesInMemory(PlatformFile file) { return port::fileLivesInMemory(file); }
int listFolder(const std::string& folder, std::vector<std::string>* names) { return port::listFolder(folder, names); }
int queryFileTimes(const char* path, FileTimes* times) { return port::queryFileTimes(path, times); }
int stampOpenFile(PlatformFile file, FileStamp* stamp) { return port::stampOpenFile(file, stamp); }
int stampFileAt(const char* path, FileStamp* stamp) { return port::stampFileAt(path, stamp); }
bool isFolder(const char* path) { return port::isFolder(path); }
bool pathExists(const char* path) { return port::pathExists(path); }

}  // namespace tarnwick
