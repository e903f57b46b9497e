// Each entry is opened with O_PATH|O_NOFOLLOW relative to its folder's descriptor: that opens a
// link as the link, a FIFO without waiting for a writer and a device without its driver, and
// whatever is swapped in under the name afterwards is not what gets changed. Folders are read
// through "." of their own descriptor. The walk keeps its folders on a vector, not the stack.
#include "platform/foundation/tree_modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/foundation/directory_entries.h"

namespace platform::tree_modes {
namespace {

// Changes one entry through its O_PATH descriptor; false when that failed.
using change_t = std::function<bool(int entry_fd, const struct stat& status)>;

// A folder being walked: a readable descriptor of it and the names still to visit.
struct folder_t {
  unique_fd_t fd;
  std::vector<std::string> names;
  std::size_t next = 0;
};

class walker_t {
 public:
  walker_t(const change_t& change, bool recursively) : change_(change), recursively_(recursively) {
    // Never reallocated: the name being visited lives in the folder below the one it may add.
    folders_.reserve(max_depth);
  }

  bool run(const char* path) {
    // A link at the start is refused, not followed as chmod would follow it.
    if (visit(AT_FDCWD, path) == visited_t::link) failed_ = true;
    while (!folders_.empty()) {
      folder_t& folder = folders_.back();
      if (folder.next == folder.names.size()) {
        folders_.pop_back();
      } else {
        visit(folder.fd.get(), folder.names[folder.next++].c_str());
      }
    }
    return !failed_;
  }

 private:
  enum class visited_t { link, other };

  visited_t visit(int parent_fd, const char* name) {
    const unique_fd_t entry(openat(parent_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!entry || fstat(entry.get(), &status) != 0) {
      failed_ = true;
      return visited_t::other;
    }
    if (S_ISLNK(status.st_mode)) return visited_t::link;
    if (!change_(entry.get(), status)) failed_ = true;
    if (recursively_ && S_ISDIR(status.st_mode)) enter(entry.get());
    return visited_t::other;
  }

  void enter(int folder_fd) {
    if (folders_.size() == max_depth) {
      failed_ = true;
      return;
    }
    // "." of the opened folder is that folder, wherever it has been moved since.
    unique_fd_t fd(openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto names = fd ? directory_entries::names(fd.get()) : std::nullopt;
    if (!names) {
      failed_ = true;
      return;
    }
    folders_.push_back({std::move(fd), std::move(*names)});
  }

  const change_t& change_;
  const bool recursively_;
  std::vector<folder_t> folders_;
  bool failed_ = false;
};

// fchmod and fremovexattr refuse O_PATH descriptors; the descriptor's entry in /proc leads to
// the very file that was opened, not to whatever holds its name now.
std::string own_path(int entry_fd) {
  return "/proc/self/fd/" + std::to_string(entry_fd);
}

bool walk(const char* path, bool recursively, const change_t& change) {
  return walker_t(change, recursively).run(path);
}

}  // namespace

std::optional<mode_t> parse_mode(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  mode_t mode = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '7') return std::nullopt;
    mode = mode * 8 + static_cast<mode_t>(digit - '0');
  }
  return mode;
}

bool change_mode(const char* path, mode_t mode, bool recursively) {
  return walk(path, recursively, [mode](int entry_fd, const struct stat& status) {
    const mode_t kept = S_ISDIR(status.st_mode) ? status.st_mode & (S_ISUID | S_ISGID) : 0;
    return ::chmod(own_path(entry_fd).c_str(), mode | kept) == 0;
  });
}

bool change_owner(const char* path, uid_t owner, gid_t group, bool recursively) {
  return walk(path, recursively, [owner, group](int entry_fd, const struct stat&) {
    return fchownat(entry_fd, "", owner, group, AT_EMPTY_PATH) == 0;
  });
}

bool remove_attributes(const char* path, std::span<const char* const> names, bool recursively) {
  return walk(path, recursively, [names](int entry_fd, const struct stat& status) {
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return true;
    const std::string own = own_path(entry_fd);
    bool removed = true;
    for (const char* name : names) {
      if (::removexattr(own.c_str(), name) != 0 && errno != ENODATA && errno != EOPNOTSUPP) {
        removed = false;
      }
    }
    return removed;
  });
}

}  // namespace platform::tree_modes
