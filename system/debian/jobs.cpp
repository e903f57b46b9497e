// launchd's job control as systemd's: the launchd generators turn the job lists into units, and
// these wrappers drive the system manager (daemons) and the seat users' managers (agents) over
// D-Bus. A failure's reason goes to the trace, where the tool's own output would have gone.

#include <cerrno>
#include <optional>

#include "platform/foundation/property_list.h"
#include "platform/layout/system_layout.h"
#include "platform/systemd/job_control.h"
#include "system/external_commands.h"
#include "trace/trace.h"

namespace {

namespace systemd = platform::systemd;
using systemd::job_manager_t;

const char* state_folder() {
  return platform::system_layout().launchd_state;
}

void trace_failure(const std::string& why) {
  trace_t trace("systemd");
  trace_warning(trace, "%s", why.c_str());
}

bool succeeded(const systemd::call_result_t& result) {
  if (!result) trace_failure(result.error);
  return static_cast<bool>(result);
}

// The job a list describes is known by its Label, as the generator names its unit.
std::optional<systemd::job_t> job_of_list(const std::string& plist_path, job_manager_t manager) {
  const auto list = platform::property_list::read_file(plist_path);
  auto label = list && plist_get_node_type(list.get()) == PLIST_DICT
                   ? platform::property_list::string_entry(list.get(), "Label")
                   : std::nullopt;
  if (!label) {
    trace_failure(plist_path + ": no job list with a label");
    return std::nullopt;
  }
  return systemd::job_t{manager, std::move(*label)};
}

bool load(const std::string& plist_path, job_manager_t manager) {
  const auto job = job_of_list(plist_path, manager);
  return job && succeeded(systemd::load_job(state_folder(), *job,
                                            ExternalCommands::is_service_run_at_load(plist_path)));
}

bool unload(const std::string& plist_path, job_manager_t manager) {
  const auto job = job_of_list(plist_path, manager);
  return job && succeeded(systemd::unload_job(state_folder(), *job));
}

}  // namespace

bool ExternalCommands::load_service(const std::string& plist_path) {
  return load(plist_path, job_manager_t::system);
}

bool ExternalCommands::unload_service(const std::string& plist_path) {
  return unload(plist_path, job_manager_t::system);
}

bool ExternalCommands::start_service(const std::string& label) {
  return succeeded(systemd::start_job({job_manager_t::system, label}));
}

bool ExternalCommands::stop_service(const std::string& label) {
  return succeeded(systemd::stop_job({job_manager_t::system, label}));
}

bool ExternalCommands::load_agent(const std::string& plist_path) {
  return load(plist_path, job_manager_t::user);
}

bool ExternalCommands::unload_agent(const std::string& plist_path) {
  return unload(plist_path, job_manager_t::user);
}

bool ExternalCommands::stop_agent(const std::string& label) {
  return succeeded(systemd::stop_job({job_manager_t::user, label}));
}

// An exit status, as the tool's would be.
int ExternalCommands::limit_maxfiles(int soft, int hard) {
  if (soft < 0 || hard < soft) return 1;
  const systemd::open_files_limit_t limit{static_cast<std::uint64_t>(soft),
                                          static_cast<std::uint64_t>(hard)};
  return succeeded(systemd::set_open_files_limit(state_folder(), limit)) ? 0 : 1;
}

int ExternalCommands::read_limit_maxfiles(rlimit* limit) {
  std::string error;
  const auto jobs_limit = systemd::jobs_open_files_limit(state_folder(), &error);
  if (!jobs_limit) {
    trace_failure(error);
    errno = EIO;
    return -1;
  }
  limit->rlim_cur = jobs_limit->soft;
  limit->rlim_max = jobs_limit->hard;
  return 0;
}
