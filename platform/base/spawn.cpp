/*
 * Starts child processes with posix_spawn and holds each one by a pidfd. spawn_process builds the
 * child's descriptor actions and signal attributes, an environment of fixed entries that the
 * request may override, and null-terminated argv and envp arrays. It then spawns the child and
 * opens a pidfd while the pid still surely names it. child_process_t owns that pidfd, and
 * signalling, waiting and reaping all go through it. A child still unreaped when its holder is
 * destroyed or overwritten is waited for on a detached thread.
 */
#include "platform/base/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/base/pidfd.h"

namespace platform {
namespace {

// Every signal unblocked and at its default action, whatever the service's threads have set (an
// ignored SIGPIPE would otherwise survive the exec).
class spawn_attributes_t {
 public:
  explicit spawn_attributes_t(bool new_session) {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (new_session) flags |= POSIX_SPAWN_SETSID;
    // Failures are ORed together, so any nonzero result marks the attributes unusable;
    // spawn_process then reports not_enough_memory without telling which call failed.
    error_ = posix_spawnattr_setsigmask(&attributes_, &none) |
             posix_spawnattr_setsigdefault(&attributes_, &all) |
             posix_spawnattr_setflags(&attributes_, flags);
  }
  spawn_attributes_t(const spawn_attributes_t&) = delete;
  spawn_attributes_t& operator=(const spawn_attributes_t&) = delete;
  ~spawn_attributes_t() { posix_spawnattr_destroy(&attributes_); }

  bool valid() const { return error_ == 0; }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  int error_ = 0;
};

// The child's descriptors: the standard streams the request gives, descriptor 3 if it passes
// one, and nothing else, close-on-exec or not.
class spawn_file_actions_t {
 public:
  explicit spawn_file_actions_t(const spawn_request_t& request) {
    posix_spawn_file_actions_init(&actions_);
    if (request.standard_input >= 0) {
      place(request.standard_input, STDIN_FILENO);
    } else {
      open_null(STDIN_FILENO, O_RDONLY);
    }
    if (request.standard_output >= 0) {
      place(request.standard_output, STDOUT_FILENO);
    } else if (request.detached) {
      open_null(STDOUT_FILENO, O_WRONLY);
    }
    if (request.detached) {
      open_null(STDERR_FILENO, O_WRONLY);
      error_ |= posix_spawn_file_actions_addchdir_np(&actions_, "/");
    }
    // Everything from first_closed upward is closed in the child after the dup2 actions: from 3
    // normally, and from 4 when descriptor 3 was placed, so a passed descriptor survives.
    int first_closed = STDERR_FILENO + 1;
    if (request.descriptor_3 >= 0) {
      place(request.descriptor_3, 3);
      first_closed = 4;
    }
    error_ |= posix_spawn_file_actions_addclosefrom_np(&actions_, first_closed);
  }
  spawn_file_actions_t(const spawn_file_actions_t&) = delete;
  spawn_file_actions_t& operator=(const spawn_file_actions_t&) = delete;
  ~spawn_file_actions_t() { posix_spawn_file_actions_destroy(&actions_); }

  bool valid() const { return error_ == 0; }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  // A descriptor already at its number is kept too: the C library then clears its close-on-exec.
  void place(int fd, int number) {
    error_ |= posix_spawn_file_actions_adddup2(&actions_, fd, number);
  }
  void open_null(int number, int flags) {
    error_ |= posix_spawn_file_actions_addopen(&actions_, number, "/dev/null", flags, 0);
  }

  posix_spawn_file_actions_t actions_{};
  int error_ = 0;
};

// An entry without '=' counts as its own name, because find returns npos and substr then takes the
// whole text.
std::string_view name_of(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

std::vector<std::string> environment_of(const spawn_request_t& request) {
  std::vector<std::string> environment{kChildPath, kChildLanguage};
  for (const std::string& entry : request.environment) {
    // Any earlier entry of the same name, fixed or from the request, is removed before the new one
    // is appended, so the last entry for each name wins; PATH=/opt/bin replaces kChildPath and
    // ends up after LANG.
    std::erase_if(environment,
                  [&](const std::string& fixed) { return name_of(fixed) == name_of(entry); });
    environment.push_back(entry);
  }
  return environment;
}

// The texts' own buffers, ending in a null, as exec takes them.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  // The pointers stay valid only while texts lives unchanged, which is why spawn_process keeps
  // both vectors alive across posix_spawn.
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

bool wait_for(int pidfd, int options, siginfo_t& info) {
  // Cleared first because with WNOHANG waitid can succeed while the child still runs, leaving
  // si_pid zero; reap_if_ended relies on that.
  info = siginfo_t{};
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                  WEXITED | options) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

child_process_t& child_process_t::operator=(child_process_t&& other) noexcept {
  if (this != &other) {
    // The child this object held is handed to a background waiter before it is replaced, so it
    // does not stay a zombie.
    if (pidfd_) reap_in_background();
    pid_ = other.pid_;
    pidfd_ = std::move(other.pidfd_);
  }
  return *this;
}

child_process_t::~child_process_t() {
  if (pidfd_) reap_in_background();
}

bool child_process_t::signal(int number) const {
  return pidfd_ && signal_pidfd(pidfd_.get(), number);
}

std::optional<termination_t> child_process_t::wait() {
  if (!pidfd_) return std::nullopt;
  siginfo_t info{};
  const bool reaped = wait_for(pidfd_.get(), 0, info);
  // The pidfd is dropped even when waiting failed, so afterwards the object is empty and a second
  // wait returns nothing.
  pidfd_.reset();
  if (!reaped) return std::nullopt;
  return termination_t{info.si_code == CLD_EXITED, info.si_status};
}

bool child_process_t::reap_if_ended() {
  siginfo_t info{};
  // A zero si_pid means the child has not ended yet, so the pidfd is kept.
  if (!pidfd_ || !wait_for(pidfd_.get(), WNOHANG, info) || info.si_pid == 0) return false;
  pidfd_.reset();
  return true;
}

void child_process_t::reap_in_background() {
  // The lambda takes the pidfd by move, which empties this object; the detached thread blocks
  // until the child ends and reaps it.
  std::thread([pidfd = std::move(pidfd_)] {
    siginfo_t info{};
    wait_for(pidfd.get(), 0, info);
  }).detach();
}

child_process_t spawn_process(const spawn_request_t& request, std::error_code& error) {
  const spawn_file_actions_t actions(request);
  const spawn_attributes_t attributes(request.detached);
  if (!actions.valid() || !attributes.valid()) {
    error = std::make_error_code(std::errc::not_enough_memory);
    return {};
  }
  // argv[0] is the program path itself, followed by the request's arguments.
  std::vector<std::string> arguments{request.path};
  arguments.insert(arguments.end(), request.arguments.begin(), request.arguments.end());
  std::vector<std::string> environment = environment_of(request);
  const std::vector<char*> argv = pointers_to(arguments);
  const std::vector<char*> envp = pointers_to(environment);

  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno.
  if (const int failed = ::posix_spawn(&pid, request.path.c_str(), actions.get(), attributes.get(),
                                       argv.data(), envp.data());
      failed != 0) {
    error = std::error_code(failed, std::generic_category());
    return {};
  }
  // Nothing else in the service waits for its children, so until we reap it the pid still names
  // this child and the pidfd cannot refer to another process.
  unique_fd_t pidfd(open_pidfd(pid));
  if (!pidfd) {
    error = std::error_code(errno, std::generic_category());
    // A child that cannot be signalled safely later is stopped now, while it is surely ours.
    ::kill(pid, SIGKILL);
    // The killed child is reaped at once, retrying on EINTR, so that it does not linger as a
    // zombie.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {};
  }
  error.clear();
  return child_process_t(pid, std::move(pidfd));
}

std::vector<std::string> inherited_variables(const std::vector<std::string>& names) {
  std::vector<std::string> entries;
  for (const std::string& name : names) {
    // Names missing from our environment are skipped; a variable set to an empty value is still
    // passed on as NAME=.
    if (const char* value = std::getenv(name.c_str())) entries.push_back(name + "=" + value);
  }
  return entries;
}

}  // namespace platform
