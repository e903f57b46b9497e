#include "platform/xpc/connection_group.h"

#include <algorithm>
#include <chrono>

#include "platform/xpc/connection.h"

namespace platform {
namespace {

// Long enough for a thread to serve the next of a burst of clients, short enough that the
// threads of a burst are soon given back.
constexpr auto worker_linger = std::chrono::seconds(3);

}  // namespace

xpc_connection_group_t::xpc_connection_group_t()
    : workers_(std::make_shared<xpc_worker_pool_t>(worker_linger)) {}

bool xpc_connection_group_t::admit(const std::shared_ptr<xpc_connection_t>& connection,
                                   std::size_t per_user) {
  const std::lock_guard guard(lock_);
  const uid_t uid = connection->auditToken().uid;
  if (uid != 0 && per_user_[uid] >= per_user) return false;
  enter_locked(connection);
  return true;
}

std::size_t xpc_connection_group_t::live() {
  const std::lock_guard guard(lock_);
  return running_.size();
}

void xpc_connection_group_t::enter(const std::shared_ptr<xpc_connection_t>& connection) {
  const std::lock_guard guard(lock_);
  enter_locked(connection);
}

void xpc_connection_group_t::enter_locked(const std::shared_ptr<xpc_connection_t>& connection) {
  const uid_t uid = connection->auditToken().uid;
  running_.push_back({connection, uid});
  ++per_user_[uid];
}

void xpc_connection_group_t::leave(const xpc_connection_t* connection) {
  const std::lock_guard guard(lock_);
  // The leaving connection may already be expiring, so entries are matched by owner identity.
  std::erase_if(running_, [this, connection](const entry_t& entry) {
    const auto live = entry.connection.lock();
    if (live != nullptr && live.get() != connection) return false;
    if (--per_user_[entry.uid] == 0) per_user_.erase(entry.uid);
    return true;
  });
  emptied_.notify_all();
}

void xpc_connection_group_t::invalidate_all_and_wait() {
  std::unique_lock guard(lock_);
  for (const auto& entry : running_) {
    if (const auto live = entry.connection.lock()) live->invalidate();
  }
  emptied_.wait(guard, [this] { return running_.empty(); });
}

}  // namespace platform
