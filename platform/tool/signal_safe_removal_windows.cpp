#include "platform/tool/signal_safe_removal.h"

namespace tarnwick {

// The console handler runs on a thread of its own, not inside an interrupted one, so it may
// use every call: the removal the rest of the run uses.
void removeCreatedFileFromSignalHandler(const RemovalTarget& target) {
  removeCreatedFile(target.path, target.identity);
}

}  // namespace tarnwick
