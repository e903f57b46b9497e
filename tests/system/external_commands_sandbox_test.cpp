#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <tuple>

#include "platform/foundation/main_bundle_path.h"
#include "system/external_commands.h"
#include "tests/sandbox/support.h"
#include "tests/support/files.h"
#include "tests/system/replaced_tool.h"

namespace {

using sandbox::journal_entry_t;
using test_support::mode_of;
using test_support::status_of;
using arguments_t = std::vector<std::string>;

class ToolWrappers : public testing::Test {
 protected:
  void SetUp() override { sandbox::clear_journal(); }
  void TearDown() override {
    for (const char* tool : {"launchctl", "reboot", "xattr", "hdiutil", "security"}) {
      sandbox::let_tool_succeed(tool);
    }
  }
};

TEST_F(ToolWrappers, PlainToolsRunTheirExactVectors) {
  const std::string plist = "/Library/LaunchDaemons/com.corvantix.test.service.plist";
  std::filesystem::create_directories("/Applications/Velmora.app");
  ASSERT_TRUE(test_support::write_text(plist, R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Label</key><string>com.corvantix.test.service</string>
<key>ProgramArguments</key><array><string>/bin/true</string></array></dict></plist>
)"));

  EXPECT_TRUE(ExternalCommands::ejectVelmoraDMG("/Volumes/Velmora 2"));
  EXPECT_TRUE(ExternalCommands::removeOpenWarningFromVelmora("/Applications/Velmora.app"));
  EXPECT_TRUE(ExternalCommands::load_service(plist));
  EXPECT_TRUE(ExternalCommands::start_service("com.corvantix.test.service"));
  EXPECT_TRUE(ExternalCommands::stop_agent("com.corvantix.test.service"));
  EXPECT_TRUE(ExternalCommands::unload_agent(plist));
  EXPECT_TRUE(ExternalCommands::load_agent(plist));
  EXPECT_TRUE(ExternalCommands::stop_service("com.corvantix.test.service"));
  EXPECT_TRUE(ExternalCommands::unload_service(plist));
  ExternalCommands::remove_authorization("com.corvantix.velmora.install");
  EXPECT_TRUE(ExternalCommands::force_reboot());

  const std::vector<journal_entry_t> expected = {
      {"/usr/bin/hdiutil", {"detach", "/Volumes/Velmora 2"}},
      {"/usr/bin/xattr", {"-d", "-r", "com.apple.quarantine", "/Applications/Velmora.app"}},
      {"/bin/launchctl", {"load", plist}},
      {"/bin/launchctl", {"start", "com.corvantix.test.service"}},
      {"/bin/launchctl", {"stop", "com.corvantix.test.service"}},
      {"/bin/launchctl", {"unload", plist}},
      {"/bin/launchctl", {"load", plist}},
      {"/bin/launchctl", {"stop", "com.corvantix.test.service"}},
      {"/bin/launchctl", {"unload", plist}},
      {"/usr/bin/security", {"authorizationdb", "remove", "com.corvantix.velmora.install"}},
      {"/sbin/reboot", {}},
  };
  EXPECT_EQ(sandbox::read_journal(), expected);
}

TEST_F(ToolWrappers, NonZeroStatusAnswersNo) {
  EXPECT_FALSE(ExternalCommands::stop_service("com.corvantix.never-loaded.service"));
  EXPECT_FALSE(ExternalCommands::load_service("/Library/LaunchDaemons/missing.plist"));
  for (const char* tool : {"launchctl", "reboot", "xattr", "hdiutil", "security"}) {
    sandbox::make_tool_fail(tool, 3);
  }
  EXPECT_FALSE(ExternalCommands::start_service("com.corvantix.test.service"));
  EXPECT_FALSE(ExternalCommands::unload_agent("/Library/LaunchAgents/x.plist"));
  EXPECT_FALSE(ExternalCommands::force_reboot());
  EXPECT_FALSE(ExternalCommands::removeOpenWarningFromVelmora("/Applications/Velmora.app"));
  EXPECT_FALSE(ExternalCommands::ejectVelmoraDMG("/Volumes/Velmora"));
  EXPECT_FALSE(ExternalCommands::remove_authorization("right"));
  EXPECT_EQ(sandbox::read_journal().size(), 8u);
}

// The entry alone or its whole tree, by names the user and group databases know; a link, at the
// path or inside, is neither followed nor changed. The answer is set when something failed.
TEST(OwnershipTools, ChangeThePathOrItsTreeButNoLink) {
  constexpr uid_t kAlice = 1001;
  constexpr gid_t kStaff = 20;
  const std::string folder = "/etc/velmora";
  const std::string trace = "/var/log/a b.trace";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder + "/sub");
  ASSERT_TRUE(test_support::write_text(folder + "/sub/file", "x", 0600, kAlice));
  ASSERT_TRUE(test_support::write_text(trace, "", 0600, kAlice));
  ASSERT_EQ(symlink("/etc/shadow", (folder + "/shadow").c_str()), 0);
  ASSERT_EQ(lchown((folder + "/shadow").c_str(), kAlice, kAlice), 0);
  const auto shadow = status_of("/etc/shadow");

  EXPECT_FALSE(ExternalCommands::chmod(trace, "666", false));
  EXPECT_EQ(mode_of(trace) & 07777, 0666u);
  EXPECT_FALSE(ExternalCommands::chmod(folder, "700", false));
  EXPECT_EQ(mode_of(folder + "/sub/file") & 07777, 0600u);
  EXPECT_FALSE(ExternalCommands::chmod(folder, "775", true));
  EXPECT_FALSE(ExternalCommands::chown(folder, "root", "staff", true));
  for (const std::string& path : {folder, folder + "/sub", folder + "/sub/file"}) {
    EXPECT_EQ(mode_of(path) & 07777, 0775u) << path;
    EXPECT_EQ(status_of(path)->uid, 0u) << path;
    EXPECT_EQ(status_of(path)->gid, kStaff) << path;
  }
  EXPECT_EQ(status_of(folder + "/shadow")->uid, kAlice) << "the link itself was changed";

  EXPECT_TRUE(ExternalCommands::chown(folder, "root", "no-such-group", true));
  EXPECT_TRUE(ExternalCommands::chmod(folder, "u+x", true));
  EXPECT_TRUE(ExternalCommands::chmod(folder + "/shadow", "777", false));
  EXPECT_TRUE(ExternalCommands::chown(folder + "/shadow", "alice", "alice", true));
  EXPECT_TRUE(ExternalCommands::chmod("/etc/missing", "755", true));
  EXPECT_EQ(status_of(folder)->gid, kStaff);
  EXPECT_EQ(mode_of(folder) & 07777, 0775u);
  const auto after = status_of("/etc/shadow");
  EXPECT_EQ(std::tie(after->mode, after->uid, after->gid),
            std::tie(shadow->mode, shadow->uid, shadow->gid));
}

TEST(Relaunch, BundlePathIsOneArgumentOfOpen) {
  // There is no open tool here: a folder holding only this one is mounted at /usr/sbin, the first
  // folder of a child's search path, while the shell looks for it.
  ::mkdir("/var/run/relaunch-bin", 0755);
  recording_script_t open_tool("/var/run/relaunch-bin/open", "exit 0");
  ASSERT_EQ(::mount("/var/run/relaunch-bin", "/usr/sbin", nullptr, MS_BIND, nullptr), 0);
  ExternalCommands::relaunchVelmora();
  EXPECT_TRUE(sandbox::eventually([&] { return !open_tool.calls().empty(); }));
  ::umount2("/usr/sbin", MNT_DETACH);
  EXPECT_EQ(open_tool.calls(), (std::vector<arguments_t>{{"-n", platform::main_bundle_path()}}));
}

}  // namespace
