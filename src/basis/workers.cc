#include "basis/workers.h"

#include <utility>

#include "platform/threads.h"

namespace morvix {

int usableProcessorCount() { return platform::usableProcessorCount(); }

std::thread startWorker(std::function<void()> work) {
  return platform::startQuietThread(std::move(work));
}

}  // namespace morvix
