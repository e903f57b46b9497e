// The application starts in the console user's own service manager: it belongs to that user's
// session, runs with that user's rights, and outlives the helper's idle exit.

#include "platform/appkit/workspace.h"
#include "platform/system_configuration/console_user.h"
#include "platform/systemd/user_application.h"
#include "system/external_commands.h"
#include "trace/trace.h"

bool ExternalCommands::start_app_at_path(const std::string& bundle_path) {
  trace_t trace("systemd");
  const auto user = platform::SCDynamicStoreCopyConsoleUser();
  if (!user) {
    trace_warning(trace, "%s: nobody is at the console to start it for", bundle_path.c_str());
    return false;
  }
  const auto executable = platform::workspace::bundleExecutablePath(bundle_path);
  if (!executable) {
    trace_warning(trace, "%s: the bundle names no executable", bundle_path.c_str());
    return false;
  }
  const auto started = platform::systemd::start_user_application(*user, *executable);
  if (!started) trace_warning(trace, "%s", started.error.c_str());
  return static_cast<bool>(started);
}
