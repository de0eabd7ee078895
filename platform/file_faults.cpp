// Failure injection for the file calls, the same on every platform.
#include <atomic>

#include "platform/file_faults.h"

namespace tarnwick {
namespace {

// Read-ahead threads read while the caller reads and writes, so the counts are atomic; the
// faults are armed before a run starts its threads.
struct FaultState {
  std::atomic<std::uint64_t> calls[static_cast<int>(FileCall::kindCount)] = {};
  FileFault faults[kMaxFileFaults];
  std::atomic<std::uint64_t> holeQueries = 0;
};

FaultState faultState;

}  // namespace

int injectedFileError(FileCall call) {
  std::uint64_t number = ++faultState.calls[static_cast<int>(call)];
  for (const FileFault& fault : faultState.faults) {
    if (fault.failingCall == number && fault.call == call) return fault.error;
  }
  return 0;
}

void noteHoleQuery() { ++faultState.holeQueries; }

void armFileFaults(std::initializer_list<FileFault> faults) {
  int slot = 0;
  for (const FileFault& fault : faults) {
    if (slot < kMaxFileFaults) faultState.faults[slot++] = fault;
  }
  while (slot < kMaxFileFaults) faultState.faults[slot++] = FileFault{};
}

void resetFileCalls() {
  for (auto& count : faultState.calls) count = 0;
  faultState.holeQueries = 0;
  armFileFaults({});
}

std::uint64_t countFileCalls(FileCall call) { return faultState.calls[static_cast<int>(call)]; }

std::uint64_t countHoleQueries() { return faultState.holeQueries; }

}  // namespace tarnwick
