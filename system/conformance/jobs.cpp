// launchd's job control through its tool, at the path only the throwaway root provides.

#include "platform/foundation/open_files_limit.h"
#include "system/external_commands.h"
#include "system/task_shell_extensions.h"

bool ExternalCommands::unload_service(const std::string& plist_path) {
  return exits_with_success("/bin/launchctl", {"unload", plist_path});
}

bool ExternalCommands::load_service(const std::string& plist_path) {
  return exits_with_success("/bin/launchctl", {"load", plist_path});
}

bool ExternalCommands::stop_service(const std::string& label) {
  return exits_with_success("/bin/launchctl", {"stop", label});
}

bool ExternalCommands::start_service(const std::string& label) {
  return exits_with_success("/bin/launchctl", {"start", label});
}

int ExternalCommands::limit_maxfiles(int soft, int hard) {
  return syncExec("/bin/launchctl",
                  {"limit", "maxfiles", std::to_string(soft), std::to_string(hard)});
}

// launchd started this service too: its own limit is the one launchd gives its jobs.
int ExternalCommands::read_limit_maxfiles(rlimit* limit) {
  return platform::open_files_limit::read(limit);
}

bool ExternalCommands::unload_agent(const std::string& plist_path) {
  return unload_service(plist_path);
}

bool ExternalCommands::load_agent(const std::string& plist_path) {
  return load_service(plist_path);
}

bool ExternalCommands::stop_agent(const std::string& label) {
  return stop_service(label);
}
