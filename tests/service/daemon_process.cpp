/*
 * Starts and tears down the processes that the service tests drive, and samples what those
 * processes hold. daemon_process_t runs the helper program through /bin/sh -c, so that a generated
 * script can set file limits, the socket-activation variables and a user switch before exec
 * replaces the shell. start_relay spawns the signed relay on one end of a socket pair, and
 * signed_client_t wraps the other end as a helper client. Both process wrappers reap with waitpid
 * and keep the raw status once they have it, so a process already reaped by wait_exit is not
 * killed or waited on again by its destructor. The usage and trace helpers only read /proc and the
 * trace file, polling until the values they look for appear or settle.
 */
#include "tests/service/daemon_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/xpc/wire.h"
#include "tests/sandbox/support.h"

namespace {

// The shell's own pid is the daemon's after exec, which is what LISTEN_PID must name.
std::string launch_script(const daemon_options_t& options) {
  // Without options the script is just exec "$0", so the shell is replaced by the program passed
  // as its $0. For example, activated socket 5, open_files {256, 1024} and user 1001 give: ulimit
  // -S -n 256 && ulimit -H -n 1024 && LISTEN_PID=$$ LISTEN_FDS=1 exec /usr/bin/setpriv --reuid
  // 1001 --regid 1001 --clear-groups "$0".
  std::string script = "exec";
  if (options.activated_socket >= 0) script = "LISTEN_PID=$$ LISTEN_FDS=1 exec";
  if (options.open_files) {
    // The soft limit first: the hard one may not go below it.
    script = "ulimit -S -n " + std::to_string(options.open_files->first) + " && ulimit -H -n " +
             std::to_string(options.open_files->second) + " && " + script;
  }
  // setpriv comes after exec, so setpriv takes over the shell's pid and then execs the program,
  // which keeps that same pid; uid and gid are both set to the same number.
  if (options.user) {
    const std::string id = std::to_string(*options.user);
    script += " /usr/bin/setpriv --reuid " + id + " --regid " + id + " --clear-groups";
  }
  return script + " \"$0\"";
}

// The extra entries come first and the whole inherited environment follows in environ's order;
// nothing is removed or merged.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> environment(extra);
  for (char** entry = environ; *entry != nullptr; ++entry)
    environment.emplace_back(*entry);
  return environment;
}

// Counts without throwing: an error while opening or advancing stops the count, so a directory
// that cannot be read, such as that of a process already gone, gives 0 or the count reached so
// far.
long entries_in(const std::string& directory) {
  std::error_code error;
  long count = 0;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error))
    ++count;
  return count;
}

}  // namespace

// The daemon gets only options.environment, not the test's own environment. The program comes
// after the script in argv, so the shell sees it as $0. When posix_spawn fails, pid_ stays -1, and
// wait_exit and the destructor then do nothing.
daemon_process_t::daemon_process_t(const daemon_options_t& options) {
  const std::string program = sandbox::build_program(sandbox::helper_name);
  const std::string script = launch_script(options);
  std::vector<std::string> argv{"/bin/sh", "-c", script, program};
  auto args = sandbox::argv_pointers(argv);
  std::vector<std::string> environment = options.environment;
  auto env = sandbox::argv_pointers(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.activated_socket >= 0) {
    // The copy made by dup2 onto 3 has no close-on-exec, so the listening socket survives both the
    // shell's exec and the program's, as LISTEN_FDS=1 announces it.
    posix_spawn_file_actions_adddup2(&actions, options.activated_socket, 3);
  }
  if (options.standard_output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.standard_output, STDOUT_FILENO);
  }
  if (options.standard_error >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.standard_error, STDERR_FILENO);
  }
  if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

daemon_process_t::~daemon_process_t() {
  // A held status means the process was already reaped, so its pid may belong to another process
  // by now.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

// Polls with WNOHANG every 20 ms until the process is reaped or the deadline passes; a zero limit
// makes exactly one check. Once recorded, the status is returned by every later call without
// waiting again.
std::optional<int> daemon_process_t::wait_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_ && pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return status_;
}

platform::unique_fd_t listening_socket_at(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ::unlink(path.c_str());
  // Close-on-exec, so only an explicit dup2 hands the socket to a child; the backlog of 16 lets
  // several test connections queue before the daemon accepts them.
  platform::unique_fd_t fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd.get(), 16) != 0) {
    // On failure the descriptor is closed and an empty one is returned, which callers check with
    // ASSERT_TRUE.
    fd.reset();
  }
  return fd;
}

process_usage_t usage_of(pid_t pid) {
  // Descriptors are the entries of /proc/<pid>/fd and threads those of /proc/<pid>/task; both read
  // 0 once the process is gone.
  const std::string proc = "/proc/" + std::to_string(pid);
  return {entries_in(proc + "/fd"), entries_in(proc + "/task")};
}

process_usage_t settled_usage(pid_t pid) {
  process_usage_t last = usage_of(pid);
  // Samples every 300 ms and stops when two samples in a row agree; after 10 seconds it returns
  // the last sample anyway. std::exchange stores the new sample and hands back the previous one
  // for the comparison.
  sandbox::eventually(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const process_usage_t now = usage_of(pid);
        return std::exchange(last, now) == now;
      },
      std::chrono::seconds(10));
  return last;
}

process_usage_t usage_back_to(pid_t pid, const process_usage_t& baseline) {
  process_usage_t now;
  // Unlike settled_usage, this checks at once and needs a single sample equal to baseline; after
  // 15 seconds the differing value is returned so the test can report it.
  sandbox::eventually(
      [&] {
        now = usage_of(pid);
        return now == baseline;
      },
      std::chrono::seconds(15));
  return now;
}

// A line: level, date, time, component, [thread name], pid, thread id, name, "-", message.
std::vector<std::string> trace_lines_of(const std::string& trace_path, pid_t pid) {
  std::vector<std::string> lines;
  std::ifstream file(trace_path);
  for (std::string line; std::getline(file, line);) {
    // Only the first " - " splits the prefix from the message, so a message that itself contains "
    // - " stays whole.
    const auto separator = line.find(" - ");
    if (separator == std::string::npos) continue;
    std::istringstream prefix(line.substr(0, separator));
    std::vector<std::string> fields;
    for (std::string field; prefix >> field;)
      fields.push_back(field);
    // The pid is counted from the end because the bracketed thread name may be absent. Example:
    // the prefix fields info, D, T, main, 412, 9, worker (7 of them) give fields[4] = 412 as the
    // pid, and the line becomes "info worker - message"; with a thread name there are 8 fields and
    // the pid is still third from last.
    if (fields.size() < 7 || fields[fields.size() - 3] != std::to_string(pid)) continue;
    lines.push_back(fields[0] + " " + fields.back() + " - " + line.substr(separator + 3));
  }
  return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& ending) {
  // Matches on the suffix: an empty ending matches every line, and an empty list gives false.
  return std::ranges::any_of(lines, [&](const std::string& line) {
    return line.size() >= ending.size() &&
           line.compare(line.size() - ending.size(), ending.size(), ending) == 0;
  });
}

// The old process moves into ended, whose destructor at the end of the block waits for it and
// kills it if needed, before this object takes over other's pid and status.
child_process_t& child_process_t::operator=(child_process_t&& other) noexcept {
  if (this != &other) {
    child_process_t ended(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

child_process_t::~child_process_t() {
  // Gives the process up to five seconds to end by itself; only after that is it killed and
  // reaped.
  if (pid_ <= 0 || wait_exit(std::chrono::seconds(5))) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::optional<int> child_process_t::wait_exit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  sandbox::eventually(
      [&] {
        int status = 0;
        // waitpid is called only while no status is held, because a reaped pid must not be waited
        // on again.
        if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return status_.has_value();
      },
      limit);
  return status_;
}

std::optional<child_process_t> start_relay(const std::string& socket_path,
                                           platform::unique_fd_t* stream,
                                           const std::vector<std::string>& arguments,
                                           const std::vector<std::string>& environment,
                                           std::optional<uid_t> user) {
  int ends[2];
  // Both ends are close-on-exec, so the relay receives its end only through the dup2 actions, as
  // descriptors 0 and 1.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::nullopt;
  platform::unique_fd_t ours(ends[0]);
  // The parent's copy of the relay's end is closed when this function returns, so ours reads
  // end-of-file once the relay exits.
  const platform::unique_fd_t theirs(ends[1]);
  std::vector<std::string> argv;
  // With a user, setpriv becomes argv[0] and execs the relay with the remaining words, giving
  // [setpriv options,] relay, arguments, socket path.
  if (user) {
    const std::string id = std::to_string(*user);
    argv = {"/usr/bin/setpriv", "--reuid", id, "--regid", id, "--clear-groups"};
  }
  argv.push_back(signed_relay_path);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.push_back(socket_path);
  // The relay gets the extra entries plus the test's own environment, unlike the daemon, which
  // gets only its option list.
  auto env = environment_with(environment);
  auto args = sandbox::argv_pointers(argv);
  auto envp = sandbox::argv_pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDOUT_FILENO);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // *stream is set only on success, so after a failure the caller's descriptor is left as it was.
  if (error != 0) return std::nullopt;
  *stream = std::move(ours);
  return child_process_t(pid);
}

bool accepted_within(int stream, std::chrono::seconds limit) {
  pollfd entry{stream, POLLIN, 0};
  // poll also reports readiness on hang-up, in which case the frame read fails and the result is
  // false; a poll timeout returns 0, which also gives false.
  if (::poll(&entry, 1, static_cast<int>(limit.count() * 1000)) != 1) return false;
  return platform::xpc_wire::frame_reader_t(stream, {}).read().status ==
         platform::xpc_wire::read_status_t::ok;
}

std::optional<long> number_line_within(int stream, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text;
  // Reads one byte per call so that nothing after the newline is taken from the stream; each byte
  // is appended before the loop checks for a newline.
  for (char byte = 0; text.find('\n') == std::string::npos; text += byte) {
    // The remaining time is recomputed for each byte and rounded up, so a sub-millisecond
    // remainder still polls for 1 ms instead of ending early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{stream, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) != 1 ||
        ::read(stream, &byte, 1) != 1) {
      return std::nullopt;
    }
  }
  // strtol stops at the newline; text without leading digits gives 0.
  return std::strtol(text.c_str(), nullptr, 10);
}

std::optional<signed_client_t> signed_client_t::connect(const std::string& socket_path,
                                                        const std::vector<std::string>& environment,
                                                        velmora_client_t::connect_status_t* status,
                                                        std::optional<uid_t> user) {
  platform::unique_fd_t stream;
  // If no client can be made from the stream, the relay object is dropped here and its destructor
  // reaps it, killing it after five seconds.
  auto relay = start_relay(socket_path, &stream, {}, environment, user);
  if (!relay) return std::nullopt;
  auto client = velmora_client_t::accepted_on(std::move(stream), status);
  if (!client) return std::nullopt;
  return signed_client_t(std::move(*client), std::move(*relay));
}

// The destructor body runs before relay_ is destroyed, and relay_ is destroyed before the base
// class closes the socket. Without this shutdown the relay would see no end-of-file while relay_
// waits for it, so every destruction would take five seconds and end in a kill.
signed_client_t::~signed_client_t() {
  ::shutdown(socket(), SHUT_RDWR);
}
