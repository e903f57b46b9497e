#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

// What the job control leaves for the unit generators in the job manager's runtime folder (the
// layout's launchd_state; /run is emptied at boot, as launchd forgets at reboot):
//   unloaded/<manager>/<unit>  an unloaded job: the generator writes no unit for it until the next
//                              load clears the mark
//   maxfiles                   "SOFT HARD": the open-files limit of every job started afterwards
// The folder and its contents are world-readable: user managers run the agents' generator.
namespace platform::systemd {

enum class job_manager_t { system, user };

const char* manager_name(job_manager_t manager);

bool mark_unloaded(const std::string& state_folder, job_manager_t manager, const std::string& unit);
// True when no mark remains.
bool clear_unloaded_mark(const std::string& state_folder, job_manager_t manager,
                         const std::string& unit);
std::set<std::string> unloaded_units(const std::string& state_folder, job_manager_t manager);

struct open_files_limit_t {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
  bool operator==(const open_files_limit_t&) const = default;
};

bool write_open_files_limit(const std::string& state_folder, open_files_limit_t limit);
// Nothing when absent or not two counts with the soft one not above the hard one.
std::optional<open_files_limit_t> read_open_files_limit(const std::string& state_folder);

}  // namespace platform::systemd
