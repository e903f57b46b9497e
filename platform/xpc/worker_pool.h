#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/base/once_callback.h"

namespace platform {

// The threads that the queues of connections run on. Each piece of work has a thread to itself
// for as long as it runs, so a handler that blocks for minutes holds up no other connection. A
// thread whose work is done waits a while for more before it exits, which spares a thread's
// creation and exit for each client. A waiting thread holds nothing but the pool: it keeps no
// other object alive and calls into none.
class xpc_worker_pool_t : public std::enable_shared_from_this<xpc_worker_pool_t> {
 public:
  using work_t = once_callback_t<void()>;

  explicit xpc_worker_pool_t(std::chrono::milliseconds linger);
  xpc_worker_pool_t(const xpc_worker_pool_t&) = delete;
  xpc_worker_pool_t& operator=(const xpc_worker_pool_t&) = delete;
  ~xpc_worker_pool_t() = default;

  // On a waiting thread, or on a new one when none waits.
  void run(work_t work);
  // Threads waiting for work.
  std::size_t waiting();

 private:
  void work_from(work_t first);

  const std::chrono::milliseconds linger_;
  std::mutex lock_;
  std::condition_variable handed_over_;
  // Work given to waiting threads that none has taken yet.
  std::deque<work_t> handed_;
  // Waiting threads that no work in handed_ is meant for.
  std::size_t waiting_ = 0;
};

}  // namespace platform
