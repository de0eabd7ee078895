/*
 * Publishes a conversion's progress to threads that read its output back. The writer's calls make
 * their change under the mutex and notify only once someone has had to wait; waitForGate sleeps
 * until its bound is reached or the conversion ends. A recorded failure outweighs progress already
 * published.
 */
#include "image/conversion_gate.h"

namespace tarnwick {
namespace {

using Lock = std::unique_lock<std::mutex>;

#if TARNWICK_FAULT_INJECTION
bool behindAllowed = true;
#else
constexpr bool behindAllowed = true;
#endif

template <typename Change>
void change(ConversionGate* gate, Change apply) {
  Lock lock(gate->mutex);
  apply();
  bool wake = gate->anyoneWaits;
  lock.unlock();
  if (wake) gate->changed.notify_all();
}

}  // namespace

void advanceGate(ConversionGate* gate, std::int64_t writtenEnd) {
  change(gate, [&] { gate->written.store(writtenEnd, std::memory_order_release); });
}

void finishGate(ConversionGate* gate) {
  change(gate, [&] { gate->finished = true; });
}

void failGate(ConversionGate* gate) {
  change(gate, [&] { gate->failed = true; });
}

bool gateFailed(ConversionGate* gate) {
  Lock lock(gate->mutex);
  return gate->failed;
}

bool waitForGate(ConversionGate* gate, std::int64_t end) {
  Lock lock(gate->mutex);
  auto ready = [&] { return gate->failed || gate->finished || (end >= 0 && gate->written >= end); };
  if (!ready()) {
    // Set under the mutex before sleeping, so the next change sees it and notifies; it is never
    // cleared.
    gate->anyoneWaits = true;
    gate->changed.wait(lock, ready);
  }
  return !gate->failed;
}

bool verifyingBehindConversionAllowed() { return behindAllowed; }

#if TARNWICK_FAULT_INJECTION
void allowVerifyingBehindConversionForTesting(bool allowed) { behindAllowed = allowed; }
#endif

}  // namespace tarnwick
