#pragma once

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/base/unique_fd.h"

// The one way the service starts processes: posix_spawn (a fork of the daemon would copy all of
// it), with nothing of the service's own state reaching the child by accident.
namespace platform {

// The environment every child starts with, whatever the service itself was given: tools named
// without a path are found in the system's folders only, and text in any language prints.
inline constexpr const char* kChildPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
inline constexpr const char* kChildLanguage = "LANG=C.UTF-8";

struct spawn_request_t {
  std::string path;                    // absolute: PATH is not searched for the program
  std::vector<std::string> arguments;  // after the program's name
  // NAME=VALUE entries beside the fixed ones; an entry replaces a fixed one of the same name.
  std::vector<std::string> environment;
  int standard_input = -1;   // the child's standard input; /dev/null when -1
  int standard_output = -1;  // the child's standard output; ours when -1
  int descriptor_3 = -1;     // passed as descriptor 3; the child gets no other above 2
  // The child outlives us: a session of its own, /dev/null for every standard stream that is not
  // given, and the root as working directory.
  bool detached = false;
};

// How a child ended: its exit code, or the number of the signal that ended it.
struct termination_t {
  bool exited = false;
  int status = 0;
};

// A started child, held through its pidfd: it is signalled only through that, so a signal can
// never reach another process that took over the pid after the child was reaped.
class child_process_t {
 public:
  child_process_t() = default;
  child_process_t(pid_t pid, unique_fd_t pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  child_process_t(child_process_t&&) noexcept = default;
  child_process_t& operator=(child_process_t&& other) noexcept;
  child_process_t(const child_process_t&) = delete;
  child_process_t& operator=(const child_process_t&) = delete;
  // A child not yet reaped is handed to a detached waiter, so it never stays a zombie.
  ~child_process_t();

  explicit operator bool() const { return static_cast<bool>(pidfd_); }
  pid_t pid() const { return pid_; }
  // Readable once the child has ended; -1 after it was reaped.
  int pidfd() const { return pidfd_.get(); }

  // False once the child has been reaped, or the signal could not be sent.
  bool signal(int number) const;

  // Blocks until the child has ended and reaps it; nothing when it cannot be waited for.
  std::optional<termination_t> wait();

  // Reaps the child when it has ended already; true then.
  bool reap_if_ended();

 private:
  void reap_in_background();

  pid_t pid_ = 0;
  unique_fd_t pidfd_;
};

// Starts request.path with the standard streams, descriptors, environment and session the
// request gives, every signal unblocked and at its default action. An empty child and error set
// when it could not be started.
child_process_t spawn_process(const spawn_request_t& request, std::error_code& error);

// NAME=VALUE for each of names that our own environment has, for a caller to pass on.
std::vector<std::string> inherited_variables(const std::vector<std::string>& names);

}  // namespace platform
