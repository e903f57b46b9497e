#pragma once

#include <optional>
#include <string>

#include "platform/systemd/bus.h"
#include "platform/systemd/job_state_files.h"
#include "platform/systemd/unit_manager.h"

// launchd's job control as systemd does it. A job is known by its label; its unit is the one the
// launchd generator writes from its list (unit_name.h). Daemons live in the system manager,
// agents in the manager of every user logged in on a seat. Each wrapper maps to calls thus:
//
//   launchctl load P        load_job: clear P's unloaded mark, Reload (the generator writes the
//                           unit from P), fail unless the unit is then loaded (a disabled or
//                           unusable list has none), StartUnit when P says RunAtLoad
//   launchctl unload P      unload_job: mark unloaded, StopUnit, Reload: the unit is gone until
//                           the next load, as launchd forgets an unloaded job until it is loaded
//   launchctl start L       start_job: StartUnit; fails for a unit that is not loaded
//   launchctl stop L        stop_job: StopUnit; fails for a unit that is not loaded
//   a job's real state      job_state: LoadState, ActiveState, UnitFileState
//   (a list deleted)        forget_jobs_without_list: StopUnit for every job unit whose list
//                           is gone, then Reload, so no unit outlives its list
//   limit maxfiles S H      set_open_files_limit: the limit file every generated unit carries,
//                           then Reload of each manager; read back with
//                           unit_manager_t::open_files_limit on a job's unit
//   the limit jobs get      jobs_open_files_limit: the limit file, else the system manager's
//                           default for its units
//
// Every call blocks until the manager has answered and, for start and stop, until the job ended.
namespace platform::systemd {

struct job_t {
  job_manager_t manager = job_manager_t::system;
  std::string label;
};

call_result_t load_job(const std::string& state_folder, const job_t& job, bool run_at_load);
call_result_t unload_job(const std::string& state_folder, const job_t& job);
call_result_t start_job(const job_t& job);
call_result_t stop_job(const job_t& job);
// In the system manager and every seat user's.
call_result_t forget_jobs_without_list();

// An agent's state is read in the manager of user_name (the console user, say); a daemon's in the
// system manager, user_name unused.
std::optional<unit_state_t> job_state(const job_t& job, const std::string& user_name,
                                      std::string* error);

call_result_t set_open_files_limit(const std::string& state_folder, open_files_limit_t limit);
std::optional<open_files_limit_t> jobs_open_files_limit(const std::string& state_folder,
                                                        std::string* error);

}  // namespace platform::systemd
