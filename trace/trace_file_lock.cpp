#include "trace/trace_file_lock.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

using std::chrono::steady_clock;
using namespace std::chrono_literals;

// The product's writers hold the lock for one line, or for a trim of a megabyte: a few
// milliseconds. A holder past this is stuck or holding it on purpose. Polling keeps the
// uncontended line at one system call, where a timer would add several; the pause stays short
// because busy writers in other processes take the lock again between our tries.
constexpr steady_clock::duration longest_wait = 150ms;
constexpr steady_clock::duration first_pause = 500us;
constexpr steady_clock::duration longest_pause = 4ms;

// True when the lock was taken or cannot be had on this file; false while another holds it.
bool try_lock(int fd) {
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0 || errno != EWOULDBLOCK;
}

}  // namespace

bool trace_file_lock(int fd, bool patient) {
  if (try_lock(fd)) return true;
  if (!patient) return false;
  const steady_clock::time_point deadline = steady_clock::now() + longest_wait;
  for (steady_clock::duration pause = first_pause;; pause = std::min(pause * 2, longest_pause)) {
    const steady_clock::duration left = deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return false;
    std::this_thread::sleep_for(std::min(pause, left));
    if (try_lock(fd)) return true;
  }
}
