// Failure injection for the file calls, the same on every platform.
#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>
#include <utility>

#include "platform/file_faults.h"

namespace tarnwick {
namespace {

// Read-ahead threads read while the caller reads and writes, so the counts are atomic; the
// faults are armed before a run starts its threads.
struct FaultState {
  std::atomic<std::uint64_t> calls[static_cast<int>(FileCall::kindCount)] = {};
  FileFault faults[kMaxFileFaults];
  std::atomic<std::uint64_t> holeQueries = 0;
  std::atomic<bool> temporaryNames = false;
  std::atomic<NamingWay> namingWay = NamingWay::best;
  // Writes come from the converter's thread and the commit's.
  std::atomic<bool> recording = false;
  std::mutex recordMutex;
  std::vector<RecordedFileCall> recorded;
};

FaultState faultState;

}  // namespace

int injectedFileError(FileCall call) {
  // The increment hands concurrent calls of one kind different numbers. Numbering starts at 1, so
  // an empty slot, whose failingCall is 0, never matches.
  std::uint64_t number = ++faultState.calls[static_cast<int>(call)];
  for (const FileFault& fault : faultState.faults) {
    if (fault.failingCall != number || fault.call != call) continue;
    // The hook runs before the stall, and both take effect even when error is 0. The first
    // matching slot returns, so a second fault for the same call and number has no effect.
    if (fault.before != nullptr) fault.before(fault.context);
    if (fault.stallMilliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.stallMilliseconds));
    return fault.error;
  }
  return 0;
}

void noteHoleQuery() { ++faultState.holeQueries; }

bool recordingFileCalls() { return faultState.recording.load(); }

void recordFileCall(RecordedFileCall call) {
  std::lock_guard lock(faultState.recordMutex);
  // Checked again under the lock, since recording may have stopped after the caller asked
  // recordingFileCalls().
  if (faultState.recording) faultState.recorded.push_back(std::move(call));
}

void startRecordingFileCalls() {
  std::lock_guard lock(faultState.recordMutex);
  faultState.recorded.clear();
  faultState.recording = true;
}

std::vector<RecordedFileCall> stopRecordingFileCalls() {
  std::lock_guard lock(faultState.recordMutex);
  faultState.recording = false;
  // The exchange leaves the list empty. A call that gets the lock later finds the flag off and
  // adds nothing.
  return std::exchange(faultState.recorded, {});
}

void useTemporaryNamesForTesting(bool always) { faultState.temporaryNames = always; }

bool temporaryNamesForced() { return faultState.temporaryNames.load(); }

void useNamingWayForTesting(NamingWay way) { faultState.namingWay = way; }

NamingWay namingWayForced() { return faultState.namingWay.load(); }

// Arming leaves the counts alone: after five reads, a fault on read 3 cannot fire until a reset.
void armFileFaults(std::initializer_list<FileFault> faults) {
  int slot = 0;
  for (const FileFault& fault : faults) {
    // Faults beyond kMaxFileFaults are dropped.
    if (slot < kMaxFileFaults) faultState.faults[slot++] = fault;
  }
  while (slot < kMaxFileFaults) faultState.faults[slot++] = FileFault{};
}

// Disarms as well, so reset first and arm afterwards. Recording and the forced naming settings
// stay as they are.
void resetFileCalls() {
  for (auto& count : faultState.calls) count = 0;
  faultState.holeQueries = 0;
  armFileFaults({});
}

std::uint64_t countFileCalls(FileCall call) { return faultState.calls[static_cast<int>(call)]; }

std::uint64_t countHoleQueries() { return faultState.holeQueries; }

}  // namespace tarnwick
