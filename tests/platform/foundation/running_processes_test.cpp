#include "platform/foundation/running_processes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/foundation/task.h"
#include "tests/support/files.h"
#include "tests/support/scratch_directory.h"

namespace {

namespace rp = platform::running_processes;

// Polls for up to five seconds.
template <typename condition_t>
bool eventually(condition_t condition) {
  for (int tries = 0; tries < 500; ++tries) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A child of a name no other process has, found by its path and by its name, ended through the
// pidfd of the look-up; once it is gone that pidfd reaches nothing.
TEST(RunningProcesses, ChildFoundByPathAndNameAndSignalledThroughItsPidfd) {
  const test_support::scratch_directory_t dir;
  const std::string name = "vlm" + std::to_string(::getpid());
  const std::string executable = dir.path("Child.app/" + name);
  std::filesystem::create_directories(dir.path("Child.app"));
  std::filesystem::copy_file("/usr/bin/sleep", executable);
  platform::task_t child(executable, {"120"});
  ASSERT_TRUE(child.launch());
  const std::string comm = "/proc/" + std::to_string(child.processIdentifier()) + "/comm";
  ASSERT_TRUE(eventually([&] { return test_support::read_text(comm) == name + "\n"; }));

  const auto by_path = rp::with_command_line_containing(executable + " 120");
  ASSERT_EQ(by_path.size(), 1u);
  EXPECT_EQ(by_path[0].pid, child.processIdentifier());
  const auto by_name = rp::named(name);
  ASSERT_EQ(by_name.size(), 1u);
  EXPECT_EQ(by_name[0].pid, child.processIdentifier());
  EXPECT_TRUE(rp::named(name.substr(0, name.size() - 1)).empty()) << "a name is matched whole";

  EXPECT_EQ(rp::signal_each(by_name, SIGTERM), 1u);
  child.waitUntilExit();
  EXPECT_EQ(child.terminationStatus(), SIGTERM);
  EXPECT_EQ(rp::signal_each(by_path, SIGTERM), 0u);
  EXPECT_TRUE(rp::with_command_line_containing(executable).empty());
}

}  // namespace
