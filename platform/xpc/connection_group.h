#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/xpc/worker_pool.h"

namespace platform {

class xpc_connection_t;

// How many connections may be live at once: per user (root excepted) and in all. A connection is
// live from its acceptance, validation included, until its queue ends. Beyond the user's cap a
// client is closed at once; beyond the total it waits on the socket for a place.
struct xpc_connection_limits_t {
  std::size_t per_user = 64;
  std::size_t total = 1024;
};

// The connections of one listener whose queues are running, and the threads their queues run
// on. The listener's destructor ends them and waits, so no queue outlives the objects it calls
// into; the threads left waiting for work call into nothing.
class xpc_connection_group_t {
 public:
  xpc_connection_group_t();

  xpc_worker_pool_t& workers() { return *workers_; }
  // Enters a connection about to be decided about, unless its user is at the cap.
  bool admit(const std::shared_ptr<xpc_connection_t>& connection, std::size_t per_user);
  std::size_t live();
  void enter(const std::shared_ptr<xpc_connection_t>& connection);
  void leave(const xpc_connection_t* connection);
  void invalidate_all_and_wait();

  // Clients accepted from the socket whose decision has not been made yet.
  void begin_decision() { ++deciding_; }
  void end_decision() { --deciding_; }
  int deciding() const { return deciding_; }

 private:
  struct entry_t {
    std::weak_ptr<xpc_connection_t> connection;
    uid_t uid;
  };
  void enter_locked(const std::shared_ptr<xpc_connection_t>& connection);

  std::mutex lock_;
  std::condition_variable emptied_;
  std::vector<entry_t> running_;
  std::map<uid_t, std::size_t> per_user_;
  std::atomic<int> deciding_{0};
  std::shared_ptr<xpc_worker_pool_t> workers_;
};

}  // namespace platform
