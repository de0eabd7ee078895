#include "platform/tool/stop_request.h"

namespace tarnwick {
namespace {

// Lock-free, so a signal handler may store it and any thread may read it.
std::atomic<int> requestedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void requestStop(int signalNumber) { requestedSignal.store(signalNumber); }

bool stopRequested() { return requestedSignal.load(std::memory_order_relaxed) != 0; }

int stopSignal() { return requestedSignal.load(); }

const std::atomic<int>* stopRequestFlag() { return &requestedSignal; }

}  // namespace tarnwick
