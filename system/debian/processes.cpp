// Processes by command line and by name, read from /proc and signalled through pidfds.

#include <csignal>

#include "platform/foundation/running_processes.h"
#include "system/bundle_polling.h"
#include "system/external_commands.h"

namespace running_processes = platform::running_processes;

std::optional<std::vector<std::string>> ExternalCommands::processes_by_path(
    const std::string& path) {
  std::vector<std::string> processes;
  for (const auto& process : running_processes::with_command_line_containing(path)) {
    processes.push_back(std::to_string(process.pid));
  }
  return processes;
}

bool ExternalCommands::kill_bundle_by_path(const std::string& bundle_path) {
  // As killall does: the terminate signal to every process of the product's name, and NO when
  // none received it.
  if (running_processes::signal_each(running_processes::named("Velmora"), SIGTERM) == 0) {
    return false;
  }
  return polled_until_none_left([&bundle_path] {
    return running_processes::with_command_line_containing(bundle_path).size();
  });
}
