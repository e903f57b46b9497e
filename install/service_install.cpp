/*
 * Answers the service-install request: once admitted, it makes sure of the namespace's trace file,
 * writes the service and agent job lists for the program inside the standard bundle, copies the
 * global configuration, gives the bundle to root and restarts the application. No bundle is
 * copied, no stale list is swept and the rights are not reset here.
 */
#include "install/app_bundle.h"
#include "install/launchd_plist.h"
#include "install/request_admission.h"
#include "platform/foundation/file_manager.h"
#include "platform/layout/system_layout.h"
#include "service/helper_tool.h"
#include "service/selectors.h"
#include "system/external_commands.h"

namespace {

// The service install always serves the application in its standard place, wherever the
// requesting copy was started from.
std::string standard_application_bundle() {
  return platform::file_manager::stringByAppendingPathComponent(
      platform::system_layout().applications, "Velmora.app");
}

}  // namespace

void helper_tool_t::install_velmora_service_with(const auth_data_t& auth_data,
                                                 const std::string& vl_namespace,
                                                 const std::string& user_config,
                                                 bool_reply_t reply) {
  trace_info(trace(), "* Installing Velmora Services (%s) *", vl_namespace.c_str());
  // The reply goes to admission; when admission refuses, this method returns without answering the
  // reply itself.
  if (!install::admit_request(*this, auth_data, selector::install_velmora_service,
                              "Authorization failed", vl_namespace, {user_config}, reply)) {
    return;
  }

  _createGlobalTraceIfNeedFor(vl_namespace);
  const std::string application_bundle = standard_application_bundle();

  const auto service_label = launchd_plist::service_label(vl_namespace);
  const auto service_path = launchd_plist::service_plist_path(vl_namespace);
  trace_info(trace(), "Installing %s", service_path.c_str());
  const auto program_path = platform::file_manager::stringByAppendingPathComponent(
      application_bundle, app_bundle::program_in_bundle);
  _createPlist(service_path, launchd_plist::service_dictionary(service_label, program_path).get());

  const auto agent_label = launchd_plist::agent_label(vl_namespace);
  const auto agent_path = launchd_plist::agent_plist_path(vl_namespace);
  trace_info(trace(), "Installing %s", agent_path.c_str());
  // No working directory is given, so the agent's list has the six entries alone.
  _createPlist(agent_path, launchd_plist::agent_dictionary(agent_label, program_path).get());

  _copyGlobalConfigFrom(user_config, vl_namespace);

  // The mode and owner changes are recursive and their results are not checked; the reply below is
  // true either way.
  ExternalCommands::chmod(application_bundle, "755", true);
  ExternalCommands::chown(application_bundle, "root", platform::system_layout().bundle_group, true);

  // Quits any running copy of the bundle before starting it again, so the application that runs is
  // one started after the lists were written.
  ExternalCommands::kill_bundle_by_path(application_bundle);
  ExternalCommands::start_app_at_path(application_bundle);

  trace_info(trace(), "** Service installation finished **");
  std::move(reply)(true);
}
