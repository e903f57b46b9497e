#include "service/trace_placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/foundation/home_directory.h"
#include "platform/foundation/nslog.h"
#include "platform/layout/system_layout.h"
#include "platform/system_configuration/console_user.h"
#include "trace/trace.h"
#include "trace/trace_file_open.h"

namespace {

const char* const trace_suffix = ".trace";
const char* const trace_file_name = "velmora.trace";
const char* const hidden_directory_name = ".velmora";

// Neither truncating nor appending: an existing trace file keeps its contents. O_ASYNC is what
// the platform passes; Linux accepts it and it changes nothing for a regular file.
constexpr int probe_flags = O_RDWR | O_CREAT | O_ASYNC;

bool can_open(const string_t& path, mode_t mode) {
  const platform::unique_fd_t fd(trace_file_open(path.c_str(), probe_flags, mode));
  return static_cast<bool>(fd);
}

std::string console_user_name() {
  return platform::SCDynamicStoreCopyConsoleUser().value_or("<unknown>");
}

std::string home_directory() {
  if (::getuid() != 0) return platform::NSHomeDirectory();
  return platform::NSHomeDirectoryForUser(console_user_name());
}

// The folder may lie where others can create files (/tmp, a user's home): it must be a real
// folder of ours that nobody else can change.
bool is_private_directory(const string_t& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The home directory, HOME, then /tmp, each once. Any user may own the folder a home placement
// needs (a console user owns the .velmora of her home), so one that cannot be used must not keep
// the service from starting: the next is tried.
std::vector<std::string> home_placements() {
  std::vector<std::string> placements;
  const char* home = std::getenv("HOME");
  for (std::string directory :
       {home_directory(), std::string(home != nullptr ? home : ""), std::string("/tmp")}) {
    if (!directory.empty() &&
        std::find(placements.begin(), placements.end(), directory) == placements.end()) {
      placements.push_back(std::move(directory));
    }
  }
  return placements;
}

// Makes the trace directory ".velmora" in home; false, after saying so, when it cannot be used.
bool use_home_placement(const std::string& home) {
  trace_directory() = string_t(home.c_str());
  trace_directory() = join(hidden_directory_name);
  if ((::mkdir(trace_directory().c_str(), 0755) == 0 || errno == EEXIST) &&
      is_private_directory(trace_directory()) &&
      can_open(join(string_t(hidden_directory_name) + trace_suffix), 0644)) {
    return true;
  }
  platform::NSLog("Error: can't create trace file at %s", trace_directory().c_str());
  return false;
}

}  // namespace

string_t join(const string_t& name) {
  if (name.length() == 0) return trace_directory();
  return trace_directory() + "/" + name;
}

bool choose_trace_directory() {
  const string_t system_trace_directory = string_t(platform::system_layout().logs) + "/";
  // Created readable by its owner alone, as the writer creates every trace file.
  if (can_open(system_trace_directory + trace_file_name, 0600)) {
    trace_directory() = system_trace_directory;
    return true;
  }
  for (const std::string& home : home_placements()) {
    if (use_home_placement(home)) return true;
  }
  trace_directory() = "";
  platform::NSLog("Error: no trace file can be used; the helper runs without one");
  return false;
}
