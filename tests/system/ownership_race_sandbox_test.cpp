#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "system/external_commands.h"
#include "tests/support/files.h"

namespace {

using test_support::file_status_t;
using test_support::status_of;

constexpr uid_t kBob = 1002;
constexpr gid_t kStaff = 20;
constexpr const char* kShadow = "/etc/shadow";
constexpr const char* kFolder = "/etc/velmora";

bool operator==(const file_status_t& a, const file_status_t& b) {
  return a.mode == b.mode && a.uid == b.uid && a.gid == b.gid;
}

// What bob's process reports through memory it shares with the test.
struct bob_report_t {
  std::atomic<bool> ready{false};
  std::atomic<long> swaps{0};
  std::atomic<long> reads{0};  // times /etc/shadow opened for reading
};

// bob, a member of staff, exchanges a plain file of the folder with a link to /etc/shadow for ever,
// and tries to read /etc/shadow after each exchange.
[[noreturn]] void swap_as_bob(bob_report_t& report) {
  const gid_t groups[] = {kStaff};
  if (setgroups(1, groups) != 0 || setresgid(kBob, kBob, kBob) != 0 ||
      setresuid(kBob, kBob, kBob) != 0) {
    _exit(2);
  }
  const std::string plain = std::string(kFolder) + "/system.conf";
  const std::string link = std::string(kFolder) + "/user.conf";
  const int fd = open(plain.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
  if (fd < 0 || close(fd) != 0 || symlink(kShadow, link.c_str()) != 0) _exit(3);
  report.ready = true;
  for (;;) {
    renameat2(AT_FDCWD, plain.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    report.swaps.fetch_add(1, std::memory_order_relaxed);
    const int secret = open(kShadow, O_RDONLY | O_CLOEXEC);
    if (secret >= 0) {
      report.reads.fetch_add(1, std::memory_order_relaxed);
      close(secret);
    }
  }
}

// Root corrects the modes and owners of /etc/<ns>, which group staff may write in, again and again
// while bob swaps a file of it with a link to /etc/shadow. Whenever a change reached /etc/shadow
// it is counted and undone, so that each round is a fresh chance.
TEST(OwnershipRace, SwappedLinkToShadowIsNeverFollowed) {
  std::filesystem::remove_all(kFolder);
  ASSERT_EQ(mkdir(kFolder, 0775), 0);
  ASSERT_EQ(chown(kFolder, 0, kStaff), 0);
  ASSERT_EQ(chmod(kFolder, 0775), 0);
  const auto before = status_of(kShadow);
  ASSERT_TRUE(before);

  void* shared = mmap(nullptr, sizeof(bob_report_t), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* report = new (shared) bob_report_t;
  const pid_t bob = fork();
  ASSERT_GE(bob, 0);
  if (bob == 0) swap_as_bob(*report);
  for (int i = 0; i < 500 && !report->ready; ++i)
    usleep(10'000);

  constexpr int kRounds = 1500;
  int reached = 0;
  for (int round = 0; round < kRounds && report->ready; ++round) {
    ExternalCommands::chmod(kFolder, "775", true);
    ExternalCommands::chown(kFolder, "root", "staff", true);
    if (!(*status_of(kShadow) == *before)) {
      ++reached;
      ASSERT_EQ(chown(kShadow, before->uid, before->gid), 0);
      ASSERT_EQ(chmod(kShadow, before->mode & 07777), 0);
    }
  }
  kill(bob, SIGKILL);
  int status = 0;
  waitpid(bob, &status, 0);

  ASSERT_TRUE(report->ready) << "bob's swapper did not start, status " << status;
  EXPECT_GT(report->swaps.load(), kRounds);
  EXPECT_EQ(reached, 0) << "of " << kRounds << " rounds; " << report->swaps.load() << " swaps";
  EXPECT_EQ(report->reads.load(), 0);
  EXPECT_TRUE(*status_of(kShadow) == *before);
  munmap(shared, sizeof(bob_report_t));
}

}  // namespace
