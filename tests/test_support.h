// Helpers shared by the tests: scratch folders, whole-file reads, crafted compressed images
// and running the built executable.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick::testing {

using Bytes = std::vector<unsigned char>;

// A fresh folder under the system's temporary folder, removed with everything in it.
struct ScratchFolder {
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::string path(const std::string& name) const { return root + "/" + name; }
  std::string root;
};

void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);
bool fileExists(const std::string& path);  // any entry, including a dangling link
std::int64_t fileLength(const std::string& path);

// File-system steps of the tests, the same on every platform; 0 on success, -1 otherwise.
int makeFolder(const std::string& path);
int movePath(const std::string& from, const std::string& to);
int removePath(const std::string& path);
int setFileLength(const std::string& path, std::int64_t length);

// A compressed image built by hand: header fields, sector map and stored blocks as given.
struct CraftedImage {
  std::uint32_t sectorSize = 32768;
  std::int64_t uncompressedSize = 0;
  std::vector<std::uint32_t> sectorMap;  // empty: derived as 0, 1, 2, ...
  std::vector<Bytes> storedBlocks;       // each padded or cut to sectorSize
  std::int64_t cutAt = -1;               // cut the file to this length when not negative
};
Bytes buildCompressedImage(const CraftedImage& image);

// A stored block whose every byte says where it came from: byte i is (number * 31 + i) % 251.
Bytes numberedBlock(std::uint32_t number, std::uint32_t size);

struct ProgramRun {
  std::string output;  // standard output, byte for byte
  int status = 0;      // exit status as a shell sees it, or 128 + signal
};

// Runs the built tarnwick with args in folder, standard output captured.
ProgramRun runTarnwick(const std::string& folder, const std::vector<std::string>& args);

#ifndef _WIN32
// Runs script with /bin/sh in folder, standard output captured; in the script "$@" is the
// built tarnwick followed by args (so "exec \"$@\"" runs it as runTarnwick does).
ProgramRun runTarnwickScript(const std::string& folder, const std::string& script,
                             const std::vector<std::string>& args);

// A tarnwick started in the background by /bin/sh running script (as above; the script must
// exec it, so pid is the tool's own once it runs), its standard output collected as it comes.
struct BackgroundRun {
  // blockedSignals are blocked in the shell and so in the tool, as some launchers leave them.
  BackgroundRun(const std::string& folder, const std::string& script, const std::vector<std::string>& args,
                const std::vector<int>& blockedSignals = {});
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;
  // Waits for the end and returns everything printed and the status.
  ProgramRun finish();
  int pid = -1;
  struct Collector;
  Collector* collector = nullptr;
};

// The share of path's pages the page cache holds (0 to 1), or -1 where the system cannot tell.
double shareInPageCache(const std::string& path);

// The bytes this process has had the disk deliver so far, or -1 where the system does not count.
std::int64_t bytesReadFromTheDisk();

// Puts path on the disk and asks the page cache to forget it.
void dropFromPageCache(const std::string& path);

// True once the process is writing an output: it holds an unnamed file open, or an
// unfinished output's temporary name lies in folder.
bool writesUnfinishedOutput(int pid, const std::string& folder);

// The bytes of storage the file at path holds (its blocks), or -1 where it cannot be told.
std::int64_t bytesHeldBy(const std::string& path);

// A small disk: a tmpfs of the given size in folder, which only root can mount.
struct SmallDisk {
  SmallDisk(const ScratchFolder& folder, std::int64_t size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  std::string path;
  bool mounted = false;
};

#endif

// The entries of folder whose names mark an unfinished output (".unfinished-").
std::vector<std::string> unfinishedOutputsIn(const std::string& folder);

// Polls check() every millisecond until it holds or timeout has passed.
bool waitUntil(const std::function<bool()>& check,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs work with standard output captured and returns what it printed.
std::string captureOutput(const std::function<void()>& work);

// Runs the command line in this process with standard output captured.
ProgramRun runInProcess(const std::vector<std::string>& args);

}  // namespace tarnwick::testing
