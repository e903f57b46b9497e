#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/base/unique_fd.h"
#include "platform/security/code_signing.h"

namespace platform {

// What makes a validated client the same client later on, checked again for each of its
// messages: the platform's per-message audit token. The process still runs the executable that
// was validated, in the address space it had then (an exec, even of the same program, gives a
// new one), is still in the service's own user namespace, and is still non-dumpable.
class guest_identity_t {
 public:
  // Of the address space the lookup found: an exec since the lookup, during the check or after
  // it, is noticed.
  static std::optional<guest_identity_t> of(const guest_code_t& guest);

  // Empty while the process is the one that was taken; otherwise what changed.
  std::optional<std::string> change() const;

 private:
  guest_identity_t() = default;

  unique_fd_t proc_directory_;
  // /proc/<pid>/mem holds the address space it was opened for; reads through it end once the
  // process has executed another program or exited.
  unique_fd_t memory_;
  unsigned long readable_address_ = 0;
};

}  // namespace platform
