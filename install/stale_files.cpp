/*
 * Runs one sweep: the layout member the sweep points to picks the folder, the tool resolves the
 * wildcard there, and each match not kept is logged and deleted.
 */
#include "install/stale_files.h"

#include "platform/foundation/file_manager.h"
#include "service/helper_tool.h"

namespace fm = platform::file_manager;

namespace stale_files {

void run(helper_tool_t& tool, const sweep_t& sweep, std::string_view kept_name) {
  for (const auto& path :
       tool.resolveFilesInDirectory(platform::system_layout().*sweep.directory, sweep.wildcard)) {
    // A substring match on the last path component: kept_name found anywhere in it keeps that
    // file.
    if (!kept_name.empty() && fm::lastPathComponent(path).find(kept_name) != std::string::npos) {
      continue;
    }
    trace_info(tool.trace(), sweep.deleting_line, path.c_str());
    std::string error;
    if (!fm::removeItemAtPath(path, &error) && sweep.failure_line != nullptr) {
      trace_warning(tool.trace(), sweep.failure_line, path.c_str());
    }
  }
}

}  // namespace stale_files
