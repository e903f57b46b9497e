// The application starts as the service's detached child: the throwaway root has no session
// manager to hand it to.

#include "platform/appkit/workspace.h"
#include "system/external_commands.h"

bool ExternalCommands::start_app_at_path(const std::string& bundle_path) {
  return platform::workspace::launchApplication(bundle_path);
}
