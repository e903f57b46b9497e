#include "platform/security/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

unique_fd_t open_bundle_file(const std::filesystem::path& path) {
  return unique_fd_t(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
}

std::optional<std::string> read_open_bundle_file(int fd, const struct stat& status,
                                                 std::size_t limit) {
  if (!S_ISREG(status.st_mode) || static_cast<std::size_t>(status.st_size) > limit) {
    return std::nullopt;
  }
  // The file may grow while it is read: one byte past the limit is enough to tell.
  std::string bytes;
  char buffer[16384];
  while (bytes.size() <= limit) {
    const std::size_t wanted = std::min(sizeof buffer, limit + 1 - bytes.size());
    const ssize_t count = ::read(fd, buffer, wanted);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return std::nullopt;
}

std::optional<std::string> read_bundle_file(const std::filesystem::path& path, std::size_t limit) {
  const unique_fd_t fd = open_bundle_file(path);
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0) return std::nullopt;
  return read_open_bundle_file(fd.get(), status, limit);
}

}  // namespace platform
