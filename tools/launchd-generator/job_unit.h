#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/property_list.h"
#include "platform/systemd/job_state_files.h"

// A launchd job list as a systemd service unit. The keys and what they become:
//   Label             the unit's name (platform/systemd/unit_name.h) and description
//   ProgramArguments  ExecStart= (an executable path systemd refuses to run, one with quotes or
//                     backslashes, is run through /bin/sh's exec with the path as an argument)
//   WorkingDirectory  WorkingDirectory=
//   KeepAlive         true: Restart=always; {SuccessfulExit: true}: Restart=on-success (launchd
//                     restarts after an exit with status 0), false: Restart=on-failure; restarts
//                     are 10 s apart, launchd's throttle. Other conditions are not expressible.
//   LaunchOnlyOnce    RemainAfterExit=yes and no restart: the job stays active once its program
//                     ended, so later starts do not run it again until it is stopped. Not
//                     Type=oneshot, which would hold boot and every start until a long-running
//                     program exits.
//   RunAtLoad         the unit is wanted by the boot target of its manager
//   Disabled          true: no unit at all, as launchctl does not load a disabled job
// A job unloaded at run time gets no unit either. Every unit is Type=exec, so a start fails when
// the program cannot be run, and carries the open-files limit set for the jobs, if any.
namespace launchd_generator {

using platform::systemd::job_manager_t;

struct generation_context_t {
  job_manager_t manager = job_manager_t::system;
  std::set<std::string> unloaded_units;
  std::optional<platform::systemd::open_files_limit_t> open_files_limit;
};

struct job_unit_t {
  std::string name;
  std::string text;
  bool wanted_at_boot = false;
};

struct generated_unit_t {
  std::optional<job_unit_t> unit;
  // Journal lines, each naming the list: why there is no unit, or what the unit leaves out.
  std::vector<std::string> messages;
};

// list is the parsed job list, or null when the file at source_path did not parse.
generated_unit_t unit_for_job_list(plist_t list, const std::string& source_path,
                                   const generation_context_t& context);

// multi-user.target for the system manager, default.target for a user's.
const char* boot_target(job_manager_t manager);

}  // namespace launchd_generator
