#pragma once

#include <optional>
#include <string>

namespace platform::workspace {

// The bundle's main executable, Contents/MacOS/<CFBundleExecutable>; nothing when its
// information list is missing or names something outside that folder.
std::optional<std::string> bundleExecutablePath(const std::string& bundle_path);

// Starts the bundle's main executable (Contents/MacOS/<CFBundleExecutable>) detached in a new
// session and returns at once; true when the process was started.
bool launchApplication(const std::string& bundle_path);

}  // namespace platform::workspace
