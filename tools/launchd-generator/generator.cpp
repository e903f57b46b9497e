#include "tools/launchd-generator/generator.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/base/command_line.h"
#include "platform/base/unique_fd.h"
#include "platform/base/write_all.h"
#include "platform/foundation/directory_entries.h"
#include "platform/layout/system_layout.h"

namespace launchd_generator {
namespace {

using platform::unique_fd_t;
namespace systemd = platform::systemd;

constexpr std::string_view list_suffix = ".plist";
constexpr mode_t unit_mode = 0644;
constexpr mode_t folder_mode = 0755;

constexpr std::string_view usage =
    "usage: velmora-launchd-generator NORMAL-DIR EARLY-DIR LATE-DIR\n"
    "Writes a systemd unit for each launchd job list; systemd runs it at boot and on reload.\n";

bool is_job_list_name(const std::string& name) {
  return name.ends_with(list_suffix) && name.size() > list_suffix.size() && !name.starts_with('.');
}

// The one place a job list is read; the reader bounds what a user-writable file may hold.
platform::property_list::plist_ptr_t read_job_list(const std::string& path) {
  return platform::property_list::read_file(path);
}

// A user manager cannot raise its jobs' hard limit above its own.
std::optional<systemd::open_files_limit_t> open_files_limit(job_manager_t manager,
                                                            const std::string& state_folder) {
  auto limit = systemd::read_open_files_limit(state_folder);
  rlimit own{};
  if (limit && manager == job_manager_t::user && ::getrlimit(RLIMIT_NOFILE, &own) == 0) {
    limit->hard = std::min<std::uint64_t>(limit->hard, own.rlim_max);
    limit->soft = std::min(limit->soft, limit->hard);
  }
  return limit;
}

bool write_unit(int output, const job_unit_t& unit) {
  const unique_fd_t file(::openat(output, unit.name.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, unit_mode));
  return file && platform::write_all(file.get(), unit.text);
}

bool want_at_boot(int output, job_manager_t manager, const std::string& unit) {
  const std::string wants = std::string(boot_target(manager)) + ".wants";
  if (::mkdirat(output, wants.c_str(), folder_mode) != 0 && errno != EEXIST) return false;
  return ::symlinkat(("../" + unit).c_str(), output, (wants + "/" + unit).c_str()) == 0;
}

// One line per message: a control character in a file name must not forge a second one.
std::string one_line(std::string_view text) {
  std::string line(text);
  std::replace_if(
      line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '?');
  return line;
}

// A generator that runs on a reload finds the journal; at boot the system manager runs it before
// the journal is up, and the kernel log keeps the line for it (a container may have no kernel log
// a journal reads: there only a reload's lines reach the journal). Standard error is the last
// resort, which a user manager sends to the journal too.
journal_t journal_for(job_manager_t manager) {
  auto kernel_log = std::make_shared<unique_fd_t>();
  if (manager == job_manager_t::system)
    kernel_log->reset(::open("/dev/kmsg", O_WRONLY | O_NOCTTY | O_CLOEXEC));
  return [kernel_log](std::string_view text) {
    const std::string line = one_line(text);
    if (sd_journal_send("MESSAGE=%s", line.c_str(), "PRIORITY=4",
                        "SYSLOG_IDENTIFIER=velmora-launchd-generator", nullptr) >= 0) {
      return;
    }
    if (*kernel_log) {
      const std::string record =
          "<4>velmora-launchd-generator[" + std::to_string(::getpid()) + "]: " + line + "\n";
      if (platform::write_all(kernel_log->get(), record)) return;
    }
    std::fprintf(stderr, "velmora-launchd-generator: %s\n", line.c_str());
  };
}

}  // namespace

int generate_units(job_manager_t manager, const generator_places_t& places,
                   const journal_t& journal) {
  const unique_fd_t output(::open(places.output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!output) {
    journal(places.output + ": cannot open the output folder: " + std::strerror(errno));
    return 1;
  }
  const unique_fd_t lists(::open(places.job_lists.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lists) return 0;  // no job was ever installed
  const generation_context_t context{manager, systemd::unloaded_units(places.state_folder, manager),
                                     open_files_limit(manager, places.state_folder)};
  const auto names = platform::directory_entries::names(lists.get());
  for (const auto& name : names.value_or(std::vector<std::string>{})) {
    if (!is_job_list_name(name)) continue;
    const std::string path = places.job_lists + "/" + name;
    const auto generated = unit_for_job_list(read_job_list(path).get(), path, context);
    for (const auto& message : generated.messages)
      journal(message);
    if (!generated.unit) continue;
    if (!write_unit(output.get(), *generated.unit)) {
      journal(path + ": unit " + generated.unit->name +
              " not written (another list has that label, or the folder refused it)");
    } else if (generated.unit->wanted_at_boot &&
               !want_at_boot(output.get(), manager, generated.unit->name)) {
      journal(path + ": unit " + generated.unit->name +
              " is not started at boot: " + std::strerror(errno));
    }
  }
  return 0;
}

int generator_main(int argc, char** argv, job_manager_t manager) {
  const platform::command_line::syntax_t syntax{usage};
  if (const auto status = platform::command_line::check(argc, argv, syntax)) return *status;
  if (argc != 4)
    return platform::command_line::print_usage(syntax, stderr, platform::command_line::exit_usage);
  const auto& layout = platform::system_layout();
  const generator_places_t places{
      manager == job_manager_t::system ? layout.service_job_lists : layout.agent_job_lists,
      layout.launchd_state, argv[1]};
  return generate_units(manager, places, journal_for(manager));
}

}  // namespace launchd_generator
