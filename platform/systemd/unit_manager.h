#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/systemd/bus.h"
#include "platform/systemd/job_state_files.h"

namespace platform::systemd {

// What the manager says of a unit (systemctl show's LoadState, ActiveState, UnitFileState,
// SourcePath). A generated job unit reads "loaded"/"generated" and names its list; one without a
// file "not-found".
struct unit_state_t {
  std::string load_state;
  std::string active_state;
  std::string unit_file_state;
  std::string source_path;
  bool loaded() const { return load_state == "loaded"; }
};

// One connection to one service manager, through org.freedesktop.systemd1 on its bus.
class unit_manager_t {
 public:
  // The system manager (root's own connection).
  static std::optional<unit_manager_t> connect_system(std::string* error);
  // The manager of a logged-in user, through its private socket in the user's runtime folder, as
  // systemctl --user meets it: the manager takes root there, no user bus is needed, and no bridge
  // process or login session is made for the call (sd-bus's "user@.host" would make both, and
  // cannot enter the host's namespaces from the helper's sandbox anyway).
  static std::optional<unit_manager_t> connect_user(const std::string& user_name,
                                                    std::string* error);

  // Reruns the generators and reloads every unit; answers once the reload is done.
  call_result_t reload();
  // Start or stop a loaded unit and wait for the job's end; a unit that is not loaded fails at
  // once, as launchctl fails for a job it does not know.
  call_result_t start_unit(const std::string& unit);
  call_result_t stop_unit(const std::string& unit);
  // Starts executable as a new unit of this manager, not bound to the caller: it runs on when the
  // caller ends. Waits until the program was executed; an existing unit of that name fails.
  call_result_t start_transient_service(const std::string& unit, const std::string& description,
                                        const std::string& executable);
  std::optional<unit_state_t> unit_state(const std::string& unit, std::string* error);
  // The service units the manager has in memory whose description starts with prefix.
  std::optional<std::vector<std::string>> services_described(std::string_view prefix,
                                                             std::string* error);
  // The open-files limit the manager gives the unit's processes.
  std::optional<open_files_limit_t> open_files_limit(const std::string& unit, std::string* error);
  // The open-files limit of a unit that sets none (DefaultLimitNOFILE).
  std::optional<open_files_limit_t> default_open_files_limit(std::string* error);

 private:
  explicit unit_manager_t(bus_ptr_t bus) : bus_(std::move(bus)) {}
  call_result_t run_job(const char* method, const std::string& unit);
  // Sends a request that answers with a job and waits for the job's end; what names it in errors.
  call_result_t await_job(sd_bus_message* request, const std::string& what);

  bus_ptr_t bus_;
  bool subscribed_ = false;  // the manager refuses a second subscription
};

}  // namespace platform::systemd
