#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tools/launchd-generator/job_unit.h"

// The generator program around unit_for_job_list, in the manner of systemd's own generators:
// one unit per job list of the folder, written into the generator's normal output folder (units
// there yield to an administrator's in /etc), never over an existing file, with a link in
// "<boot target>.wants" for a job wanted at boot. A list that cannot be used costs its unit and a
// journal line, never the boot: the program always succeeds once it has its output folder.
namespace launchd_generator {

struct generator_places_t {
  std::string job_lists;     // the folder of the manager's launchd job lists
  std::string state_folder;  // the job control's runtime marks (platform/systemd)
  std::string output;        // the generator's normal output folder
};

using journal_t = std::function<void(std::string_view line)>;

int generate_units(job_manager_t manager, const generator_places_t& places,
                   const journal_t& journal);

// What both generators' main functions do: check the command line systemd gives, then generate.
int generator_main(int argc, char** argv, job_manager_t manager);

}  // namespace launchd_generator
