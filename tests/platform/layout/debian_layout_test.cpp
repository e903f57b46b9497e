#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>

#include "platform/layout/system_layout.h"

namespace {

const platform::system_layout_t& layout = platform::system_layout();

const std::array<std::string_view, 11> folders{layout.applications,
                                               layout.service_job_lists,
                                               layout.agent_job_lists,
                                               layout.privileged_helper_tools,
                                               layout.logs,
                                               layout.global_configuration,
                                               layout.legacy_wrappers,
                                               layout.runtime,
                                               layout.authorization_sessions,
                                               layout.trust_anchors,
                                               layout.launchd_state};

bool is_below(std::string_view path, std::string_view folder) {
  return path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

// What the FHS gives an add-on package and its daemon; the macOS places are not among them.
bool is_fhs_place(std::string_view path) {
  constexpr std::array<std::string_view, 7> places{
      "/opt", "/etc", "/var/lib", "/var/log", "/run", "/usr/local/bin", "/usr/local/libexec"};
  return std::ranges::any_of(places, [&](std::string_view place) { return is_below(path, place); });
}

bool is_namespace(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

TEST(DebianLayoutTest, NamesOnlyFhsPlacesEachFolderOnce) {
  for (const std::string_view folder : folders) {
    EXPECT_TRUE(is_fhs_place(folder)) << folder;
    EXPECT_FALSE(folder.ends_with('/')) << folder;
  }
  EXPECT_TRUE(is_below(layout.rights_database, "/var/lib")) << layout.rights_database;
  EXPECT_EQ(std::set<std::string_view>(folders.begin(), folders.end()).size(), folders.size());
}

// Uninstall deletes the namespace's helper from the helper-tools folder: it must never reach the
// daemon the package installed, nor anything else dpkg owns.
TEST(DebianLayoutTest, HelperToolsFolderHoldsNothingOfThePackage) {
  EXPECT_FALSE(is_below(layout.privileged_helper_tools, VELMORA_DAEMON_FOLDER));
  EXPECT_FALSE(is_below(VELMORA_DAEMON_FOLDER, layout.privileged_helper_tools));
  EXPECT_TRUE(is_below(layout.privileged_helper_tools, "/usr/local") ||
              !is_below(layout.privileged_helper_tools, "/usr"));
}

// A namespace claims <configuration folder>/<namespace> and <log folder>/<namespace>.trace: no
// namespace may name a folder of the package's own there.
TEST(DebianLayoutTest, NoNamespaceNamesAPackageFolder) {
  for (const std::string_view folder : folders) {
    for (const std::string_view parent :
         {std::string_view(layout.global_configuration), std::string_view(layout.logs)}) {
      if (folder == parent || !is_below(folder, parent)) continue;
      const std::string_view below = folder.substr(parent.size() + 1);
      EXPECT_FALSE(is_namespace(below.substr(0, below.find('/')))) << folder;
    }
  }
}

}  // namespace
