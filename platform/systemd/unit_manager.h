#pragma once

#include <optional>
#include <string>

#include "platform/systemd/bus.h"
#include "platform/systemd/job_state_files.h"

namespace platform::systemd {

// What the manager says of a unit (systemctl show's LoadState, ActiveState, UnitFileState).
// A generated job unit reads "loaded"/"generated"; one without a file "not-found".
struct unit_state_t {
  std::string load_state;
  std::string active_state;
  std::string unit_file_state;
  bool loaded() const { return load_state == "loaded"; }
};

// One connection to one service manager, through org.freedesktop.systemd1 on its bus.
class unit_manager_t {
 public:
  // The system manager (root's own connection).
  static std::optional<unit_manager_t> connect_system(std::string* error);
  // The manager of a logged-in user. A root process must meet that manager as the user: systemd
  // opens the user's bus through a bridge that runs as that user ("user@.host").
  static std::optional<unit_manager_t> connect_user(const std::string& user_name,
                                                    std::string* error);

  // Reruns the generators and reloads every unit; answers once the reload is done.
  call_result_t reload();
  // Start or stop a loaded unit and wait for the job's end; a unit that is not loaded fails at
  // once, as launchctl fails for a job it does not know.
  call_result_t start_unit(const std::string& unit);
  call_result_t stop_unit(const std::string& unit);
  std::optional<unit_state_t> unit_state(const std::string& unit, std::string* error);
  // The open-files limit the manager gives the unit's processes.
  std::optional<open_files_limit_t> open_files_limit(const std::string& unit, std::string* error);

 private:
  explicit unit_manager_t(bus_ptr_t bus) : bus_(std::move(bus)) {}
  call_result_t run_job(const char* method, const std::string& unit);

  bus_ptr_t bus_;
  bool subscribed_ = false;  // the manager refuses a second subscription
};

}  // namespace platform::systemd
