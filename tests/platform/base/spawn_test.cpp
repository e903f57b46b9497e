/*
 * Starts a shell through spawn_process with a pipe's write end handed over as descriptor 3, in the
 * case where that end already is number 3 and close-on-exec. The test then reads the shell's echo
 * from the read end, checks its exit and that the reaped child takes no further signal.
 */
#include "platform/base/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/base/unique_fd.h"

namespace {

using platform::unique_fd_t;

// The terminal agent's notify descriptor: a close-on-exec pipe end that may already be number 3.
TEST(Spawn, DescriptorPassedAsThreeReachesTheChildEvenWhenItIsThreeAlready) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  // Duplicating to 10 or above keeps the read end from holding number 3.
  unique_fd_t read_end(::fcntl(ends[0], F_DUPFD_CLOEXEC, 10));  // away from 3
  ::close(ends[0]);
  unique_fd_t write_end(ends[1]);
  if (write_end.get() != 3) {
    // dup3 keeps O_CLOEXEC, so the child sees the descriptor only if spawn_process clears that
    // flag when source and target are both 3.
    ASSERT_EQ(::dup3(write_end.get(), 3, O_CLOEXEC), 3);
    write_end.reset(3);
  }

  platform::spawn_request_t request;
  request.path = "/bin/sh";
  request.arguments = {"-c", "echo notified >&3"};
  request.descriptor_3 = write_end.get();
  std::error_code error;
  platform::child_process_t child = platform::spawn_process(request, error);
  ASSERT_TRUE(child) << error.message();
  write_end.reset();
  const auto ended = child.wait();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->status, 0);
  EXPECT_FALSE(child.signal(0));  // reaped: never signalled again

  char buffer[32] = {};
  const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
  ASSERT_GT(got, 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), "notified\n");
}

}  // namespace
