// Everything a platform's file layer (file_posix.cpp, file_windows.cpp) supplies: the system
// calls alone, the whole of what a new port implements. The calls of platform/file.h are made
// of them (file.cpp), which fails calls where a test asks it to and records the calls that
// change the disk for the crash-state tests, so both ports are tested alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace tarnwick::port {

inline constexpr std::size_t kLargestCall = kLargestFileCall;

// Which file handle has open; false when the system cannot say.
bool identityOfOpenFile(PlatformFile file, FileIdentity* identity);

int openForReading(const char* path, PlatformFile* file);

// A new file, open for reading and writing, never replacing or following what is there.
int createNewFile(const char* path, PlatformFile* file, FileIdentity* identity);

// Refuses a name the output's file system cannot hold (ENAMETOOLONG), as creating it would;
// temporaryStem is what the temporary name is built from: the output's path, or a shorter
// stem beside it where that cannot take the suffix.
int checkOutputName(const char* finalPath, std::string* temporaryStem);

// An output with no name at all, kept by unfinished->keeper; false where the file system has
// no such files.
bool createUnnamedFile(const char* finalPath, PlatformFile* file, FileIdentity* identity, UnfinishedFile* unfinished);

// How a finished file under a temporary name got its own: moved, given a second name (the
// temporary one still to go), or moved over an empty file created under the name first.
enum class Move { renamed, linked, renamedOverClaim };

// Gives whatever from names the name to unless something is at to (EEXIST). Each way the
// file system does not have is passed over for the next. Each call by path goes through the
// test build's nameByPath faults first.
int moveWithoutReplacing(const char* from, const char* to, Move* how);

// Links the unnamed file to finalPath unless something is there (EEXIST).
int linkUnnamedFile(const UnfinishedFile& unfinished, const char* finalPath);

void releaseKeeper(UnfinishedFile* unfinished);

int queryLength(PlatformFile file, std::int64_t* length);

// Sets up file's read-once handle and window (see openReadOnceReads); the system's error
// where there are none. readOnce reads one piece through them, as pread does; closeReadOnce
// lets go of what the window asked for ahead and closes the handle.
int openReadOnce(PlatformFile* file, ReadOnceAhead ahead);
std::int64_t readOnce(const PlatformFile& file, void* into, std::size_t wanted, std::int64_t position);
void closeReadOnce(PlatformFile* file);
ReadOutcome readAt(PlatformFile file, void* buffer, std::size_t size, std::int64_t offset);
// Sets up and ends file's handle for writes past the page cache (see openDirectWrites); writeAt
// uses it for every piece aligned for it.
int openDirectWrites(PlatformFile* file);
int closeDirectWrites(PlatformFile* file);
int writeAt(PlatformFile file, const void* data, std::size_t size, std::int64_t offset);
int resize(PlatformFile file, std::int64_t length);
int sync(PlatformFile file);
int syncFolder(const char* path);

// Releases the handle whatever happens; the error of the close, or 0.
int close(std::intptr_t handle);

int remove(const char* path);

// Moves from to the name to, which nothing holds: EEXIST where something does (or, where the
// file system cannot refuse, to is replaced; it is a fresh random name). For removing a file
// under a name only this run knows.
int moveToFreshName(const char* from, const char* to);

// Whether path still names the file identity describes: 0 and *same, or the system's error
// (ENOENT when nothing is there).
int namesFile(const char* path, const FileIdentity& identity, bool* same);

// The calls of the same names in platform/file.h, which hand them on unchanged.
void startWriteback(PlatformFile file, std::int64_t offset, std::int64_t length);
int forgetWrittenBack(PlatformFile file, std::int64_t offset, std::int64_t length);
bool fileLivesInMemory(PlatformFile file);
int listFolder(const std::string& folder, std::vector<std::string>* names);
int queryFileTimes(const char* path, FileTimes* times);
int stampOpenFile(PlatformFile file, FileStamp* stamp);
int stampFileAt(const char* path, FileStamp* stamp);
bool isFolder(const char* path);
bool pathExists(const char* path);

}  // namespace tarnwick::port
