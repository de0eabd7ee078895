// Whether a job should stop: a value each job is handed by whoever started it, checked between
// chunks. The tool's is set by its stop signals, the C interface's by the progress callback;
// the library itself never looks at anything process-wide and never ends the process.
#pragma once

#include <atomic>
#include <chrono>

namespace tarnwick {

struct JobStop {
  const std::atomic<int>* requested = nullptr;  // nonzero once the job should stop; null: never
};

// How often a thread waiting on another looks whether its job was stopped meanwhile: the
// longest a stop waits to be seen.
inline constexpr std::chrono::milliseconds kStopCheckInterval{20};

inline bool stopAsked(const JobStop& stop) {
  return stop.requested != nullptr && stop.requested->load(std::memory_order_relaxed) != 0;
}

}  // namespace tarnwick
