#include "system/bundle_polling.h"

#include <chrono>
#include <thread>

bool polled_until_none_left(const std::function<std::size_t()>& count_processes) {
  // The elapsed time is summed as a double, which makes 25 polls.
  double elapsed = 0.0;
  std::size_t count = 0;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    elapsed += 0.2;
    count = count_processes();
  } while (elapsed < 5.0 && count != 0);
  return count == 0;
}
