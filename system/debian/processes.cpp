// Processes by command line and by name, read from /proc and signalled through pidfds.

#include <csignal>

#include "platform/foundation/running_processes.h"
#include "platform/systemd/job_control.h"
#include "system/bundle_polling.h"
#include "system/external_commands.h"
#include "trace/trace.h"

namespace running_processes = platform::running_processes;

std::optional<std::vector<std::string>> ExternalCommands::processes_by_path(
    const std::string& path) {
  std::vector<std::string> processes;
  for (const auto& process : running_processes::with_command_line_containing(path)) {
    processes.push_back(std::to_string(process.pid));
  }
  return processes;
}

namespace {

// As killall does: the terminate signal to every process of the product's name, and NO when
// none received it.
bool terminate_bundle(const std::string& bundle_path) {
  if (running_processes::signal_each(running_processes::named("Velmora"), SIGTERM) == 0) {
    return false;
  }
  return polled_until_none_left([&bundle_path] {
    return running_processes::with_command_line_containing(bundle_path).size();
  });
}

}  // namespace

// The bundle's jobs have ended with it. An uninstall has just deleted their lists: their units
// go too, since systemd would keep a job that ran once active, where launchd forgets a job whose
// list is gone at the next boot at the latest.
bool ExternalCommands::kill_bundle_by_path(const std::string& bundle_path) {
  const bool terminated = terminate_bundle(bundle_path);
  if (const auto forgotten = platform::systemd::forget_jobs_without_list(); !forgotten) {
    trace_t trace("systemd");
    trace_warning(trace, "%s", forgotten.error.c_str());
  }
  return terminated;
}
