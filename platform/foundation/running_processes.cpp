/*
 * Finds processes by scanning /proc, reading one file of each process's folder (cmdline or comm)
 * through a descriptor of that folder and testing it with a matcher. matching_process holds each
 * candidate by a pidfd opened before the read and checks afterwards that it still runs. The public
 * functions choose the file and the matcher, and signal_each signals only through the pidfds that
 * were kept.
 */
#include "platform/foundation/running_processes.h"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/pidfd.h"
#include "platform/base/read_file.h"
#include "platform/foundation/directory_entries.h"

namespace platform::running_processes {
namespace {

// What one file of a process's /proc folder holds, read through that folder's descriptor.
using matcher_t = std::function<bool(const std::string& contents)>;

std::optional<pid_t> pid_of(const std::string& name) {
  pid_t pid = 0;
  // Only names that are wholly a positive decimal number count as pids: "self", "123abc" and "0"
  // all give nothing.
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The pidfd is opened first: if the process it names still runs after its entry was read, the pid
// was not passed on in between and the entry was that process's.
std::optional<process_t> matching_process(int proc_fd, const std::string& entry, const char* file,
                                          const matcher_t& matches) {
  const std::optional<pid_t> pid = pid_of(entry);
  if (!pid) return std::nullopt;
  process_t process{*pid, unique_fd_t(open_pidfd(*pid))};
  // A process that has already exited, or whose pidfd cannot be opened, is skipped.
  if (!process.pidfd) return std::nullopt;
  const unique_fd_t dir(::openat(proc_fd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::nullopt;
  const std::optional<std::string> contents = read_file_bytes(dir.get(), file);
  if (!contents || !matches(*contents) || !pidfd_still_runs(process.pidfd.get()))
    return std::nullopt;
  return process;
}

std::vector<process_t> processes_where(const char* file, const matcher_t& matches) {
  std::vector<process_t> found;
  const unique_fd_t proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc) return found;
  // Entries that vanish during the scan fail one by one and are skipped; an unreadable /proc gives
  // an empty list.
  const auto entries = directory_entries::names(proc.get());
  if (!entries) return found;
  for (const std::string& entry : *entries) {
    if (auto process = matching_process(proc.get(), entry, file, matches)) {
      found.push_back(std::move(*process));
    }
  }
  // Numeric order, as ps lists them.
  std::ranges::sort(found, {}, &process_t::pid);
  return found;
}

}  // namespace

std::vector<process_t> with_command_line_containing(std::string_view text) {
  return processes_where("cmdline", [text](std::string command_line) {
    // For "sleep\0" "10\0" the trailing zero is dropped and the inner one becomes a blank, giving
    // "sleep 10", so text such as "p 1" matches across the argument boundary.
    if (!command_line.empty() && command_line.back() == '\0') command_line.pop_back();
    std::ranges::replace(command_line, '\0', ' ');
    return command_line.find(text) != std::string::npos;
  });
}

std::vector<process_t> named(std::string_view name) {
  return processes_where("comm", [name](const std::string& comm) {
    // comm ends in a newline; comparing only up to it makes "bash\n" match "bash" exactly but not
    // "bas", and without a newline the whole text is compared.
    return std::string_view(comm).substr(0, comm.find('\n')) == name;
  });
}

std::size_t signal_each(const std::vector<process_t>& processes, int signal) {
  // Counts the processes for which signal_pidfd reported success; a failure for one does not stop
  // the others.
  return static_cast<std::size_t>(std::ranges::count_if(
      processes,
      [signal](const process_t& process) { return signal_pidfd(process.pidfd.get(), signal); }));
}

}  // namespace platform::running_processes
