/*
 * Routes the stop signals to requestStop, so a run can wind up by itself, and later ends the
 * process through the same signal.
 */
#include "app/interrupt_signals.h"

#include <csignal>
#include <cstdlib>

#include "image/stop_request.h"

namespace tarnwick {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onStopSignal(int signalNumber) { requestStop(signalNumber); }

}  // namespace

void installInterruptHandlers() {
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kStopSignals) sigaction(signalNumber, &action, nullptr);
}

void reraiseStopSignal() {
  int signalNumber = stopSignal();
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
  // While blocked, the signal would stay pending and raise would return.
  sigset_t unblocked;
  sigemptyset(&unblocked);
  sigaddset(&unblocked, signalNumber);
  sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
  std::raise(signalNumber);
  // Reached only if raise returns; shells report a death by signal the same way, 130 for SIGINT.
  std::_Exit(128 + signalNumber);
}

}  // namespace tarnwick
