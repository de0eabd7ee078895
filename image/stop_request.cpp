/*
 * One process-wide variable carries the request: zero until a signal number is stored, with a
 * later one replacing it.
 */
#include "image/stop_request.h"

#include <csignal>

namespace tarnwick {
namespace {

volatile std::sig_atomic_t requestedSignal = 0;

}  // namespace

void requestStop(int signalNumber) { requestedSignal = signalNumber; }

bool stopRequested() { return requestedSignal != 0; }

int stopSignal() { return requestedSignal; }

}  // namespace tarnwick
