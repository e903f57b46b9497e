// The wrappers whose system tools only the throwaway root provides at these paths.

#include "system/external_commands.h"
#include "system/task_shell_extensions.h"

bool ExternalCommands::removeOpenWarningFromVelmora(const std::string& path) {
  return exits_with_success("/usr/bin/xattr", {"-d", "-r", "com.apple.quarantine", path});
}

bool ExternalCommands::remove_authorization(const std::string& right) {
  return exits_with_success("/usr/bin/security", {"authorizationdb", "remove", right});
}

bool ExternalCommands::force_reboot() {
  return exits_with_success("/sbin/reboot", {});
}

std::optional<std::string> ExternalCommands::set_darkwake_mode(std::int32_t mode) {
  platform::task_t task("/usr/sbin/sysctl", {"debug.darkwake=" + std::to_string(mode)});
  return syncStdOutExecute(task);
}
