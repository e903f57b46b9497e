#pragma once

#include <sys/types.h>

#include <string_view>
#include <vector>

#include "platform/base/unique_fd.h"

// The processes running on the system, read from /proc. Each one found is held by a pidfd that was
// opened before its /proc entry was read and still named a running process afterwards, so what was
// read belongs to it and a signal sent through it cannot reach a process that took its pid later.
namespace platform::running_processes {

struct process_t {
  pid_t pid = 0;
  unique_fd_t pidfd;
};

// Processes whose command line, its arguments joined by blanks as ps shows them, contains text.
std::vector<process_t> with_command_line_containing(std::string_view text);

// Processes whose name, as the kernel keeps it (at most 15 characters), is name.
std::vector<process_t> named(std::string_view name);

// Sends signal to each process; how many received it.
std::size_t signal_each(const std::vector<process_t>& processes, int signal);

}  // namespace platform::running_processes
