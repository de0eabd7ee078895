#include "platform/worker_signals.h"

namespace tarnwick {

// Windows delivers console events on threads of their own; a worker takes none.
void keepSignalsFromThisWorker() {}

}  // namespace tarnwick
