#include "platform/foundation/creation_mark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "platform/base/unique_fd.h"
#include "platform/base/write_all.h"

namespace platform::creation_mark {
namespace {

// One record per marked path, in a folder only root can enter. A record names the entry's
// identity (device, inode, birth time), so an entry removed and made again by someone else is
// not taken for the one the service created.
constexpr const char* state_root = "/var/lib";
constexpr const char* package_state = "velmora-helper";
constexpr const char* records_name = "created";

struct identity_t {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long born_seconds = 0;
  unsigned born_nanoseconds = 0;

  bool operator==(const identity_t&) const = default;
};

std::optional<identity_t> identityOf(int fd) {
  struct statx seen {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &seen) != 0) return std::nullopt;
  identity_t identity{makedev(seen.stx_dev_major, seen.stx_dev_minor), seen.stx_ino, 0, 0};
  if ((seen.stx_mask & STATX_BTIME) != 0) {
    identity.born_seconds = seen.stx_btime.tv_sec;
    identity.born_nanoseconds = seen.stx_btime.tv_nsec;
  }
  return identity;
}

std::string recordText(const identity_t& identity) {
  char text[96];
  const int length =
      std::snprintf(text, sizeof text, "%llu %llu %lld.%09u\n", identity.device, identity.inode,
                    identity.born_seconds, identity.born_nanoseconds);
  return {text, static_cast<std::size_t>(length)};
}

// A path as one file name: '/' becomes '-', letters, digits, '_' and '.' stay, every other byte
// is %XX. Every path starts with '/', so no name is "." or "..", and no two paths share a name.
std::string recordName(const std::string& path) {
  std::string name;
  for (const unsigned char c : path) {
    if (c == '/') {
      name += '-';
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '.') {
      name += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      name += escaped;
    }
  }
  return name;
}

// A folder at name under parent that only root owns and may change, made where nothing is.
unique_fd_t openPrivateDirectory(int parent, const char* name, mode_t mode, bool create) {
  if (create) ::mkdirat(parent, name, mode);
  unique_fd_t fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat seen {};
  if (!fd || ::fstat(fd.get(), &seen) != 0 || seen.st_uid != 0 || (seen.st_mode & 022) != 0) {
    return {};
  }
  return fd;
}

unique_fd_t openRecords(bool create) {
  const unique_fd_t root = openPrivateDirectory(AT_FDCWD, state_root, 0755, create);
  if (!root) return {};
  const unique_fd_t parent = openPrivateDirectory(root.get(), package_state, 0700, create);
  if (!parent) return {};
  return openPrivateDirectory(parent.get(), records_name, 0700, create);
}

bool recorded(const std::string& path, const identity_t& identity) {
  const unique_fd_t records = openRecords(false);
  if (!records) return false;
  const unique_fd_t fd(
      ::openat(records.get(), recordName(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  const std::string expected = recordText(identity);
  std::string text(expected.size() + 1, '\0');
  const ssize_t length = ::read(fd.get(), text.data(), text.size());
  return length >= 0 && text.substr(0, static_cast<std::size_t>(length)) == expected;
}

// Written whole under a temporary name, then renamed over any record left by an entry that is
// gone.
bool record(const std::string& path, int fd) {
  const std::optional<identity_t> identity = identityOf(fd);
  const unique_fd_t records = openRecords(true);
  if (!identity || !records) return false;
  const std::string name = recordName(path);
  const std::string temporary = name + ".new";
  ::unlinkat(records.get(), temporary.c_str(), 0);
  bool written = false;
  {
    const unique_fd_t out(::openat(records.get(), temporary.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    written = out && write_all(out.get(), recordText(*identity)) && ::fsync(out.get()) == 0;
  }
  if (written && ::renameat(records.get(), temporary.c_str(), records.get(), name.c_str()) == 0) {
    return true;
  }
  ::unlinkat(records.get(), temporary.c_str(), 0);
  return false;
}

// The entry is opened without following a link, and without blocking or taking a terminal,
// whatever it turns out to be.
found_t entryAt(const std::string& path, mode_t kind) {
  struct stat seen {};
  // Nothing that can be seen (a name too long, a missing folder): creating it will fail, never
  // overwrite.
  if (::lstat(path.c_str(), &seen) != 0) return found_t::absent;
  if ((seen.st_mode & S_IFMT) != kind) return found_t::foreign;
  const unique_fd_t fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  const std::optional<identity_t> identity = fd ? identityOf(fd.get()) : std::nullopt;
  if (!identity || identity->inode != seen.st_ino || identity->device != seen.st_dev) {
    return found_t::foreign;
  }
  return recorded(path, *identity) ? found_t::marked : found_t::foreign;
}

}  // namespace

found_t fileAt(const std::string& path) {
  return entryAt(path, S_IFREG);
}

found_t directoryAt(const std::string& path) {
  return entryAt(path, S_IFDIR);
}

bool createMarkedFile(const std::string& path, mode_t mode) {
  const unique_fd_t fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return false;
  if (record(path, fd.get())) return true;
  ::unlink(path.c_str());
  return false;
}

bool createMarkedDirectory(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return false;
  const unique_fd_t fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd && record(path, fd.get())) return true;
  ::rmdir(path.c_str());
  return false;
}

}  // namespace platform::creation_mark
