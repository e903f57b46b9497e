#include "platform/security/remembered_bundle_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "platform/base/lru_cache.h"
#include "platform/security/file_identity.h"

namespace platform {
namespace {

// A client's Info.plist and signature; a flood of other bundles only evicts. Larger files are
// read each time, so what is remembered stays within 128 x 64 KiB however the bundles are made.
constexpr std::size_t kRemembered = 128;
constexpr std::size_t kLargestRemembered = std::size_t{64} * 1024;

using files_t =
    lru_cache_t<file_identity_t, std::shared_ptr<const std::string>, file_identity_hash_t>;

files_t& remembered() {
  static files_t files(kRemembered);
  return files;
}

// The link itself when path names one, as the reader's O_NOFOLLOW refuses it.
std::optional<file_identity_t> settled_identity_at(const std::filesystem::path& path,
                                                   const timespec& now) {
  struct stat status {};
  if (::fstatat(AT_FDCWD, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  const file_identity_t identity = identity_of(status);
  if (!is_settled(identity, now)) return std::nullopt;
  return identity;
}

}  // namespace

std::optional<std::string> read_bundle_file_remembered(const std::filesystem::path& path,
                                                       std::size_t limit) {
  const timespec now = change_clock_now();
  if (const std::optional<file_identity_t> known = settled_identity_at(path, now);
      known && static_cast<std::size_t>(known->size) <= limit) {
    if (const auto bytes = remembered().find(*known); bytes && keeps_change_times(path)) {
      return **bytes;
    }
  }
  const unique_fd_t fd = open_bundle_file(path);
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0) return std::nullopt;
  std::optional<std::string> bytes = read_open_bundle_file(fd.get(), status, limit);
  // A write while the file was read shows as another identity afterwards.
  const file_identity_t before = identity_of(status);
  if (bytes && bytes->size() <= kLargestRemembered && is_settled(before, now) &&
      keeps_change_times(fd.get()) && identity_of(fd.get()) == before) {
    remembered().insert(before, std::make_shared<const std::string>(*bytes));
  }
  return bytes;
}

std::size_t bundle_files_reused() {
  return remembered().found();
}

}  // namespace platform
