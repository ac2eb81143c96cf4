/*
 * Forwards to the platform layer, moving the body so its captures aren't copied again.
 */
#include "basis/workers.h"

#include <utility>

#include "platform/threads.h"

namespace morvix {

int usableCores() { return platform::usableCpuCount(); }

std::thread startWorker(std::function<void()> body) {
  return platform::startQuietThread(std::move(body));
}

}  // namespace morvix
