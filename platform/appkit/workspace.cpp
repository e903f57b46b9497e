#include "platform/appkit/workspace.h"

#include <optional>
#include <system_error>

#include "platform/base/spawn.h"
#include "platform/foundation/property_list.h"

namespace platform::workspace {
namespace {

// The name under Contents/MacOS that the bundle's information list gives; nothing when the list
// is missing or names something outside that folder.
std::optional<std::string> bundleExecutable(const std::string& bundle_path) {
  const auto info = property_list::read_file(bundle_path + "/Contents/Info.plist");
  if (!info || plist_get_node_type(info.get()) != PLIST_DICT) return std::nullopt;
  auto name = property_list::string_value(plist_dict_get_item(info.get(), "CFBundleExecutable"));
  if (!name || name->empty() || *name == "." || *name == ".." ||
      name->find('/') != std::string::npos || name->find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return name;
}

}  // namespace

bool launchApplication(const std::string& bundle_path) {
  const auto name = bundleExecutable(bundle_path);
  if (!name) return false;
  spawn_request_t request;
  request.path = bundle_path + "/Contents/MacOS/" + *name;
  // The application outlives us and must not share our terminal, signals or descriptors.
  request.detached = true;
  std::error_code error;
  // Not our child in spirit, but in fact: released here, it is reaped whenever it ends.
  return static_cast<bool>(spawn_process(request, error));
}

}  // namespace platform::workspace
