/*
 * Runs one child process per task_t and collects its standard output in a pipe_t. launch gives the
 * pipe's writing end to spawn_process and then closes the task's own copy. waitUntilExit calls
 * wait_for_events in a loop: each call polls the child's pidfd and the pipe's reading end
 * together, reads the output so the child never blocks on a full pipe, reaps the child when its
 * pidfd becomes readable, and sends SIGTERM once a deadline set beforehand has passed.
 */
#include "platform/foundation/task.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace platform {
namespace {

timespec to_timespec(std::chrono::steady_clock::duration duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  // Splits the duration into whole seconds and the rest, so 2.5 s gives {2, 500000000}.
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

}  // namespace

pipe_t::pipe_t() {
  // Close-on-exec, so children that other threads start at the same time do not hold the
  // writing end open and delay the end of file.
  int fds[2];
  // On failure both ends stay empty and valid() reports false.
  if (pipe2(fds, O_CLOEXEC) == 0) {
    read_end_.reset(fds[0]);
    write_end_.reset(fds[1]);
  }
}

bool pipe_t::read_available() {
  std::uint8_t buffer[65536];
  const ssize_t count = ::read(read_end_.get(), buffer, sizeof buffer);
  if (count > 0) {
    data_.insert(data_.end(), buffer, buffer + count);
    return true;
  }
  // An interrupted read counts as more to come, so the caller reads again; any other error, like a
  // read of zero bytes, is taken as end of file.
  if (count < 0 && errno == EINTR) return true;
  at_end_ = true;
  return false;
}

std::vector<std::uint8_t> pipe_t::readDataToEndOfFile() {
  // Closing this process's writing end first lets read reach end of file once the child has closed
  // its copy; while that end stays open, the loop would block.
  write_end_.reset();
  while (valid() && !at_end_ && read_available()) {
  }
  return std::move(data_);
}

task_t::task_t(std::string launch_path, std::vector<std::string> args)
    : launchPath(std::move(launch_path)), arguments(std::move(args)) {}

task_t::~task_t() = default;

bool task_t::launch() {
  if (launched_) return false;  // a task is used for one run
  launched_ = true;
  status_ = not_started_status;  // until a child exists, the task reads as ended

  spawn_request_t request;
  request.path = launchPath;
  request.arguments = arguments;
  if (standard_output_) {
    if (!standard_output_->valid()) {
      launch_error_ = std::make_error_code(std::errc::bad_file_descriptor);
      return false;
    }
    request.standard_output = standard_output_->write_end_.get();
  }
  child_ = spawn_process(request, launch_error_);
  // Closed whether or not the spawn worked: the child holds its own copy, and keeping this one
  // would keep end of file from ever arriving.
  if (standard_output_) standard_output_->write_end_.reset();
  if (!child_) return false;
  status_ = 0;
  return true;
}

bool task_t::terminate() {
  return child_.signal(SIGTERM);
}

void task_t::waitUntilExit() {
  while (isRunning())
    wait_for_events();
}

void task_t::wait_for_events() {
  pollfd fds[2] = {{child_.pidfd(), POLLIN, 0}, {-1, POLLIN, 0}};
  nfds_t count = 1;
  pipe_t* output = standard_output_.get();
  // The pipe is polled only while it can still deliver data; after end of file only the pidfd is
  // watched, so a closed pipe, which polls as always ready, cannot make the loop spin.
  if (output != nullptr && output->valid() && !output->at_end_) {
    fds[count++].fd = output->read_end_.get();
  }

  timespec timeout{};
  const timespec* wait_at_most = nullptr;
  if (deadline_) {
    const auto left = *deadline_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      deadline_.reset();
      // The deadline is cleared, so on the next call the poll waits with no timeout until the
      // child ends after SIGTERM.
      terminate();
      return;
    }
    timeout = to_timespec(left);
    wait_at_most = &timeout;
  }

  if (ppoll(fds, count, wait_at_most, nullptr) < 0) {
    if (errno != EINTR) {
      // Out of kernel memory for the poll: try again shortly rather than spin.
      const timespec pause{0, 10'000'000};
      nanosleep(&pause, nullptr);
    }
    return;
  }
  // One read per round; whatever is left when the child has been reaped is read later by
  // readDataToEndOfFile.
  if (count > 1 && fds[1].revents != 0) output->read_available();
  if (fds[0].revents != 0) reap();
}

void task_t::reap() {
  // A failed wait records not_started_status, 127.
  status_ = child_.wait().value_or(termination_t{false, not_started_status}).status;
}

}  // namespace platform
