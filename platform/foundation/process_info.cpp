/*
 * Splits /proc/self/cmdline, whose arguments each end in a zero byte, into one string per
 * argument; an unreadable file gives an empty list.
 */
#include "platform/foundation/process_info.h"

#include <fcntl.h>

#include "platform/base/read_file.h"

namespace platform::process_info {

std::vector<std::string> arguments() {
  const std::string text = read_file_bytes(AT_FDCWD, "/proc/self/cmdline").value_or("");
  std::vector<std::string> result;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\0', start);
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    result.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return result;
}

}  // namespace platform::process_info
