/*
 * Carries out launchctl-style job operations on systemd unit managers. Each public function maps
 * the job's label to a unit name, failing at once when it cannot. It then hands a lambda to
 * in_managers, which runs it in the system manager or in the manager of each user logged in on a
 * seat; in_all_managers does both. load_job and unload_job first change the job's unloaded mark in
 * the state folder, and only then call into the managers. Results are call_result_t, whose empty
 * error text means success.
 */
#include "platform/systemd/job_control.h"

#include <functional>

#include "platform/foundation/file_manager.h"
#include "platform/systemd/seat_users.h"
#include "platform/systemd/unit_name.h"

namespace platform::systemd {
namespace {

using action_t = std::function<call_result_t(unit_manager_t&)>;

// The action in the job's manager, or in every seat user's for an agent: the first failure is
// the answer, after all had their turn. No user at a seat: nothing to do, which only a start or
// a stop (need_someone) counts as a failure.
call_result_t in_managers(job_manager_t manager, bool need_someone, const action_t& action) {
  std::string error;
  if (manager == job_manager_t::system) {
    auto system = unit_manager_t::connect_system(&error);
    // A failed connection becomes a failure carrying connect_system's error text.
    return system ? action(*system) : failed(error);
  }
  const auto users = seat_user_names();
  // With no seat user, start and stop fail, while load, unload and the all-manager calls succeed
  // having done nothing.
  if (users.empty() && need_someone) return failed("no user is logged in on a seat");
  call_result_t outcome;
  for (const auto& user : users) {
    auto user_manager = unit_manager_t::connect_user(user, &error);
    call_result_t result = user_manager ? action(*user_manager) : failed(error);
    // outcome starts out successful, and only the first failure replaces it. Later failures are
    // dropped, but every user's action still runs.
    if (outcome && !result) outcome = std::move(result);
  }
  return outcome;
}

// The system manager, then the seat users': the first failure is the answer.
call_result_t in_all_managers(const action_t& action) {
  call_result_t system = in_managers(job_manager_t::system, false, action);
  call_result_t users = in_managers(job_manager_t::user, false, action);
  // Both calls run whatever the system result is; a system failure wins over a user failure.
  return system ? users : system;
}

call_result_t unusable_label(const job_t& job) {
  return failed("\"" + job.label + "\" cannot name a unit");
}

}  // namespace

call_result_t load_job(const std::string& state_folder, const job_t& job, bool run_at_load) {
  const auto unit = job_unit_name(job.label);
  if (!unit) return unusable_label(job);
  // The mark is cleared before the reload, so the reload works from the cleared state.
  if (!clear_unloaded_mark(state_folder, job.manager, *unit))
    return failed(*unit + ": the unloaded mark stays");
  return in_managers(job.manager, false, [&](unit_manager_t& manager) -> call_result_t {
    // Reload comes first so that the unit reflects the job's current list before it is started or
    // inspected.
    if (auto reloaded = manager.reload(); !reloaded) return reloaded;
    // A start fails by itself for a unit that is not loaded.
    if (run_at_load) return manager.start_unit(*unit);
    std::string error;
    // Without RunAtLoad, the unit is only checked to be loaded after the reload.
    const auto state = manager.unit_state(*unit, &error);
    if (!state) return failed(error);
    if (!state->loaded()) return failed(*unit + " is not loaded (" + state->load_state + ")");
    return {};
  });
}

call_result_t unload_job(const std::string& state_folder, const job_t& job) {
  const auto unit = job_unit_name(job.label);
  if (!unit) return unusable_label(job);
  // The mark is written before the stop, and a failure to write it stops the unload before any
  // manager is touched.
  if (!mark_unloaded(state_folder, job.manager, *unit)) return failed(*unit + ": no unloaded mark");
  return in_managers(job.manager, false, [&](unit_manager_t& manager) -> call_result_t {
    // The reload runs only after a successful stop.
    if (auto stopped = manager.stop_unit(*unit); !stopped) return stopped;
    return manager.reload();
  });
}

call_result_t start_job(const job_t& job) {
  const auto unit = job_unit_name(job.label);
  if (!unit) return unusable_label(job);
  return in_managers(job.manager, true,
                     [&](unit_manager_t& manager) { return manager.start_unit(*unit); });
}

call_result_t stop_job(const job_t& job) {
  const auto unit = job_unit_name(job.label);
  if (!unit) return unusable_label(job);
  return in_managers(job.manager, true,
                     [&](unit_manager_t& manager) { return manager.stop_unit(*unit); });
}

call_result_t forget_jobs_without_list() {
  const auto forget = [](unit_manager_t& manager) -> call_result_t {
    std::string error;
    const auto units = manager.services_described(job_description_prefix, &error);
    if (!units) return failed(error);
    for (const auto& unit : *units) {
      const auto state = manager.unit_state(unit, &error);
      if (!state) return failed(error);
      // Units with no source path, or whose source file still exists, are kept; only a unit whose
      // list file is gone is stopped.
      if (state->source_path.empty() || file_manager::fileExistsAtPath(state->source_path))
        continue;
      // The first failed stop ends this manager's pass, and its reload is then skipped.
      if (auto stopped = manager.stop_unit(unit); !stopped) return stopped;
    }
    // Also for a unit that had already ended: its generated file stays until the generators run.
    return manager.reload();
  };
  return in_all_managers(forget);
}

std::optional<unit_state_t> job_state(const job_t& job, const std::string& user_name,
                                      std::string* error) {
  const auto unit = job_unit_name(job.label);
  if (!unit) {
    // error may be null, in which case the reason is dropped.
    if (error != nullptr) *error = unusable_label(job).error;
    return std::nullopt;
  }
  // user_name is ignored for a system job.
  auto manager = job.manager == job_manager_t::system
                     ? unit_manager_t::connect_system(error)
                     : unit_manager_t::connect_user(user_name, error);
  if (!manager) return std::nullopt;
  return manager->unit_state(*unit, error);
}

call_result_t set_open_files_limit(const std::string& state_folder, open_files_limit_t limit) {
  if (!write_open_files_limit(state_folder, limit)) return failed("the limit file is not written");
  return in_all_managers([](unit_manager_t& manager) { return manager.reload(); });
}

std::optional<open_files_limit_t> jobs_open_files_limit(const std::string& state_folder,
                                                        std::string* error) {
  // The limit file wins; the system manager's default is asked only when no limit can be read from
  // the file.
  if (auto limit = read_open_files_limit(state_folder)) return limit;
  auto system = unit_manager_t::connect_system(error);
  if (!system) return std::nullopt;
  return system->default_open_files_limit(error);
}

}  // namespace platform::systemd
