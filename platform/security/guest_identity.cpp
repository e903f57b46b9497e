#include "platform/security/guest_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/security/guest_process.h"

namespace platform {

std::optional<guest_identity_t> guest_identity_t::of(const guest_code_t& guest) {
  guest_identity_t identity;
  identity.proc_directory_.reset(::fcntl(guest.proc_directory.get(), F_DUPFD_CLOEXEC, 0));
  identity.memory_.reset(::fcntl(guest.memory.get(), F_DUPFD_CLOEXEC, 0));
  if (!identity.proc_directory_ || !identity.memory_) return std::nullopt;
  identity.readable_address_ = guest.readable_address;
  return identity;
}

// One system call per thing that can change, none repeating what another already catches:
// - the read through the memory descriptor fails once the process has executed any program
//   (its address space is another) or ended, so the executable needs no separate look;
// - the user namespace's name changes when the process enters a new one, whose creator may
//   then trace it;
// - the owner of its stat file leaves root when the process turns dumpable.
// The executable's link alone can also change without an exec (PR_SET_MM_EXE_FILE), but only
// for a holder of CAP_SYS_ADMIN or CAP_CHECKPOINT_RESTORE in the service's own user namespace,
// who could change the daemon's files as well, and it changes no code that runs.
std::optional<std::string> guest_identity_t::change() const {
  char byte = 0;
  if (::pread(memory_.get(), &byte, 1, static_cast<off_t>(readable_address_)) != 1) {
    return "the client executed another program";
  }
  return runtime_alteration(proc_directory_.get());
}

}  // namespace platform
