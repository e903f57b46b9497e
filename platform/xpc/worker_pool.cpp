#include "platform/xpc/worker_pool.h"

#include <thread>
#include <utility>

namespace platform {

xpc_worker_pool_t::xpc_worker_pool_t(std::chrono::milliseconds linger) : linger_(linger) {}

void xpc_worker_pool_t::run(work_t work) {
  std::unique_lock guard(lock_);
  if (waiting_ > 0) {
    --waiting_;
    handed_.push_back(std::move(work));
    // Woken after the lock is let go, the thread does not wait for it again.
    guard.unlock();
    handed_over_.notify_one();
    return;
  }
  guard.unlock();
  std::thread([pool = shared_from_this(), work = std::move(work)]() mutable {
    pool->work_from(std::move(work));
  }).detach();
}

std::size_t xpc_worker_pool_t::waiting() {
  const std::lock_guard guard(lock_);
  return waiting_;
}

// Running work consumes it, so what it holds is released before the thread waits for more.
void xpc_worker_pool_t::work_from(work_t first) {
  for (work_t work = std::move(first);;) {
    std::move(work)();
    std::unique_lock guard(lock_);
    ++waiting_;
    if (!handed_over_.wait_for(guard, linger_, [this] { return !handed_.empty(); })) {
      --waiting_;
      return;
    }
    work = std::move(handed_.front());
    handed_.pop_front();
  }
}

}  // namespace platform
