#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/base/unique_fd.h"
#include "platform/xpc/connection.h"
#include "platform/xpc/connection_group.h"
#include "trace/trace.h"

namespace platform {

// The socket path that stands for a Mach service name: <runtime folder>/<name>.socket.
std::string xpc_socket_path(std::string_view mach_service_name);

// Listens on a Unix stream socket. After resume its own thread (the listener queue) accepts
// clients and asks the delegate about each; a refused connection is closed at once. So is one
// beyond its user's cap, before the delegate is asked; beyond the total, clients wait queued. The
// destructor stops accepting, ends every running connection and waits for their queues.
class xpc_listener_t {
 public:
  using delegate_t =
      std::function<bool(xpc_listener_t& listener, const std::shared_ptr<xpc_connection_t>&)>;

  static std::unique_ptr<xpc_listener_t> initWithMachServiceName(std::string_view name,
                                                                 trace_t& trace);

  // trace takes the warnings of the connections; it must outlive the listener.
  xpc_listener_t(std::string socket_path, trace_t& trace);
  xpc_listener_t(const xpc_listener_t&) = delete;
  xpc_listener_t& operator=(const xpc_listener_t&) = delete;
  ~xpc_listener_t();

  void setDelegate(delegate_t delegate) { delegate_ = std::move(delegate); }
  // How long a client may take to finish a frame it has begun.
  void setFrameTimeout(std::chrono::milliseconds timeout) { frame_timeout_ = timeout; }
  // The total is lowered further to a small share of the open-files limit.
  void setConnectionLimits(xpc_connection_limits_t limits) { limits_ = limits; }
  // Starts listening; false, with an error line, when there is no socket to listen on.
  bool resume();

  const std::string& socket_path() const { return socket_path_; }

  // True while a client waits to be accepted from the socket or for the delegate's decision.
  bool has_undecided_clients() const;

 private:
  void accept_loop();
  bool wait_for_room();
  void offer(unique_fd_t socket);
  xpc_connection_limits_t current_limits() const;
  void note_refusal(uid_t uid);
  void note_full(std::size_t total);

  std::string socket_path_;
  trace_t& trace_;
  delegate_t delegate_;
  std::chrono::milliseconds frame_timeout_{5000};
  xpc_connection_limits_t limits_;
  // Refused and waiting clients are noted in a line now and then, not one line each.
  std::chrono::steady_clock::time_point next_refusal_line_;
  std::chrono::steady_clock::time_point next_full_line_;
  std::size_t unnoted_refusals_ = 0;
  std::shared_ptr<xpc_connection_group_t> group_;
  unique_fd_t listening_;
  unique_fd_t stop_event_;
  std::thread accept_thread_;
};

}  // namespace platform
