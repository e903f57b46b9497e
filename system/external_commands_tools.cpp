// The wrappers both systems share: those that run one system tool with a fixed argument vector,
// and the mode and owner changes, which walk the tree themselves: the trees they correct may be
// writable by others, and chmod -R changes entries by name after checking them.

#include "platform/foundation/home_directory.h"
#include "platform/foundation/main_bundle_path.h"
#include "platform/foundation/tree_modes.h"
#include "system/external_commands.h"
#include "system/task_shell_extensions.h"

bool ExternalCommands::ejectVelmoraDMG(const std::string& image) {
  return exits_with_success("/usr/bin/hdiutil", {"detach", image});
}

bool ExternalCommands::chmod(const std::string& path, const std::string& permissions,
                             bool recursively) {
  const auto mode = platform::tree_modes::parse_mode(permissions);
  return !mode || !platform::tree_modes::change_mode(path.c_str(), *mode, recursively);
}

bool ExternalCommands::chown(const std::string& path, const std::string& owner,
                             const std::string& group, bool recursively) {
  const auto owner_id = platform::user_id_for_name(owner);
  const auto group_id = platform::group_id_for_name(group);
  return !owner_id || !group_id ||
         !platform::tree_modes::change_owner(path.c_str(), *owner_id, *group_id, recursively);
}

void ExternalCommands::relaunchVelmora() {
  // The bundle path reaches the shell as a positional parameter, never as command text.
  platform::task_t task("/bin/sh", {"-c", "open -n \"$1\"", "sh", platform::main_bundle_path()});
  task.launch();
}
