#include "common/runtime.h"

#include <mutex>
#include <utility>

namespace helper::runtime {
namespace {
std::mutex mutex;
Executor workers;
}  // namespace

void set_worker_executor(Executor executor) {
    std::lock_guard lock(mutex);
    workers = std::move(executor);
}

Executor worker_executor() {
    std::lock_guard lock(mutex);
    return workers;
}

}  // namespace helper::runtime
