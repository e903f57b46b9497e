/*
 * Removes an installed application and its privileged service for a helper-tool request. Once the
 * authorization check admits the request, the namespace's launchd job files, the helper executable
 * and the helper plist are gathered into one list and deleted one by one. The bundle path is then
 * checked, its running processes are stopped, the bundle is deleted and the authorization database
 * is reset. After admission, each outcome answers through reply exactly once, and the answer is
 * true only when the bundle itself was removed.
 */
#include <algorithm>
#include <vector>

#include "install/app_bundle.h"
#include "install/launchd_plist.h"
#include "install/request_admission.h"
#include "platform/foundation/file_manager.h"
#include "platform/layout/system_layout.h"
#include "service/helper_tool.h"
#include "service/selectors.h"
#include "system/external_commands.h"

namespace fm = platform::file_manager;

namespace {

constexpr const char* namespace_wildcard_format = "com.corvantix.%@.*";
constexpr const char* helper_executable_format = "com.corvantix.%@.Helper";
constexpr const char* helper_plist_format = "com.corvantix.%@.Helper.plist";

// The privileged service's own files spell the namespace with dashes.
std::string dashedNamespace(std::string vl_namespace) {
  // Example: my_app_x becomes my-app-x; the parameter is a copy, so the caller's string is left
  // alone.
  std::replace(vl_namespace.begin(), vl_namespace.end(), '_', '-');
  return vl_namespace;
}

// Built whole before anything is deleted; a path may stand twice.
std::vector<std::string> deletionList(helper_tool_t& tool, const std::string& vl_namespace) {
  const std::string wildcard =
      launchd_plist::stringWithFormat(namespace_wildcard_format, vl_namespace);
  const auto& layout = platform::system_layout();
  // The same wildcard searches the agent and daemon job lists, and the daemon matches follow the
  // agent ones.
  std::vector<std::string> paths = tool.resolveFilesInDirectory(layout.agent_job_lists, wildcard);
  const auto daemons = tool.resolveFilesInDirectory(layout.service_job_lists, wildcard);
  paths.insert(paths.end(), daemons.begin(), daemons.end());
  const std::string dashed = dashedNamespace(vl_namespace);
  // The helper paths are added without checking that they exist.
  paths.push_back(fm::stringByAppendingPathComponent(
      layout.privileged_helper_tools,
      launchd_plist::stringWithFormat(helper_executable_format, dashed)));
  paths.push_back(fm::stringByAppendingPathComponent(
      layout.service_job_lists, launchd_plist::stringWithFormat(helper_plist_format, dashed)));
  return paths;
}

void deleteFiles(helper_tool_t& tool, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    trace_info(tool.trace(), "Deleting Files %s", path.c_str());
    // A path that cannot be removed, such as one listed twice, is only logged, so the rest of the
    // list is still tried.
    if (!fm::removeItemAtPath(path, nullptr))
      trace_warning(tool.trace(), "Can't delete %s", path.c_str());
  }
}

}  // namespace

void helper_tool_t::uninstall_velmora_with_auth_data(
    const auth_data_t& auth_data, const std::string& bundle_path, const std::string& sysconfig_path,
    const std::string& vl_namespace, const std::string& user_name, bool_reply_t reply) {
  trace_info(trace(), "Uninstalling %s..", bundle_path.c_str());
  if (!install::admit_request(*this, auth_data, selector::uninstall_velmora,
                              "Authorization failed. Uninstall aborted", vl_namespace,
                              {bundle_path, sysconfig_path, user_name}, reply)) {
    return;
  }

  deleteFiles(*this, deletionList(*this, vl_namespace));

  // Only the final path component is checked for the bundle suffix.
  if (!app_bundle::hasBundleSuffix(fm::lastPathComponent(bundle_path))) {
    trace_error(trace(), "Wrong install source. aborted");
    std::move(reply)(false);
    return;
  }

  trace_info(trace(), "Velmora Files deleted");
  ExternalCommands::kill_bundle_by_path(bundle_path);

  std::string error;
  // On failure the authorization database is not reset.
  if (!fm::removeItemAtPath(bundle_path, &error)) {
    trace_error(trace(), "Can't delete app(%s)", error.c_str());
    std::move(reply)(false);
    return;
  }

  _resetAuthDB();
  trace_info(trace(), "Velmora uninstalled.");
  std::move(reply)(true);
}
