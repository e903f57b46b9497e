/*
 * Implements the code-signing calls on top of the bundle and process checks.
 * SecCodeCopyGuestWithAttributes pins a client: its process reference, /proc directory, executable
 * descriptor, bundle, memory descriptor, mappings and a readable address.
 * SecCodeCheckValidityWithAnchors then runs the runtime integrity checks, the bundle signature
 * check and a final alteration check against that pinned state. Between these steps it rechecks
 * that the process still has the same address space.
 */
#include "platform/security/code_signing.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/security/bundle.h"
#include "platform/security/bundle_validation.h"
#include "platform/security/guest_process.h"
#include "platform/security/trust_anchors.h"

namespace platform {

// Maps known statuses to fixed messages. Any other value is reported as its number, such as
// "OSStatus -1".
std::string SecCopyErrorMessageString(os_status_t status) {
  switch (status) {
    case errSecSuccess:
      return "No error.";
    case errSecCSReqFailed:
      return "code failed to satisfy specified code requirement(s)";
    case errSecCSBadResource:
      return "a sealed resource is missing or invalid";
    case errSecCSSignatureFailed:
      return "invalid signature (code or signature have been modified)";
    case errSecCSUnsigned:
      return "code object is not signed at all";
    case errSecCSGuestInvalid:
      return "the process was altered at run time";
    case errSecCSNoSuchCode:
      return "no such code exists";
    case errSecCSBadBundleFormat:
      return "bundle format unrecognized, invalid, or unsuitable";
    default:
      return "OSStatus " + std::to_string(status);
  }
}

std::optional<requirement_t> SecRequirementCreateWithString(std::string_view text) {
  return requirement_t::compile(text);
}

std::optional<guest_code_t> SecCodeCopyGuestWithAttributes(const peer_t& peer) {
  std::optional<process_ref_t> process = peer.duplicate();
  if (!process) return std::nullopt;
  unique_fd_t proc_directory = open_proc_directory(*process);
  if (!proc_directory) return std::nullopt;
  const std::optional<std::filesystem::path> path = executable_path(proc_directory.get());
  unique_fd_t executable = open_executable(proc_directory.get());
  if (!path || !executable) return std::nullopt;
  // A path outside a bundle's Contents/MacOS fails the lookup below. So do a missing memory
  // descriptor, unreadable mappings, or the absence of any readable mapping.
  std::optional<std::filesystem::path> bundle = bundle_of_main_executable(*path);
  unique_fd_t memory(::openat(proc_directory.get(), "mem", O_RDONLY | O_CLOEXEC));
  std::optional<mappings_t> mappings = read_mappings(proc_directory.get());
  const std::optional<unsigned long> address =
      mappings ? first_readable_address(*mappings) : std::nullopt;
  // An exec between opening the executable and the memory shows here; any later one fails the
  // reads through memory.
  if (!bundle || !memory || !address || !process->is_running() ||
      !still_executes(proc_directory.get(), executable.get())) {
    return std::nullopt;
  }
  return guest_code_t{std::move(*process),
                      std::move(proc_directory),
                      std::move(executable),
                      std::move(*bundle),
                      std::move(memory),
                      std::move(*mappings),
                      *address};
}

namespace {

// Reads through the memory descriptor fail once the process has executed another program.
bool in_looked_up_address_space(const guest_code_t& guest) {
  char byte = 0;
  // Reads one byte at the recorded readable address. The read succeeds only while that mapping
  // exists in the address space the memory descriptor was opened on.
  return ::pread(guest.memory.get(), &byte, 1, static_cast<off_t>(guest.readable_address)) == 1;
}

}  // namespace

os_status_t SecCodeCheckValidity(const guest_code_t& guest, const requirement_t& requirement,
                                 std::string* errors) {
  // Uses the trust anchors folder of the linked system layout.
  return SecCodeCheckValidityWithAnchors(guest, requirement, system_layout().trust_anchors, errors);
}

os_status_t SecCodeCheckValidityWithAnchors(const guest_code_t& guest,
                                            const requirement_t& requirement,
                                            const std::filesystem::path& anchor_directory,
                                            std::string* errors) {
  std::string reason;
  // Runtime integrity comes first, so code mapped into the process is refused before any signature
  // work.
  const os_status_t integrity = check_runtime_integrity(guest.proc_directory.get(), guest.mappings,
                                                        guest.executable.get(), reason);
  if (integrity != errSecSuccess) {
    // What was found wrong may belong to another program than the one looked up: then the
    // client is gone.
    if (!in_looked_up_address_space(guest)) {
      if (errors) *errors = "the process no longer has the address space it was looked up with";
      return errSecCSNoSuchCode;
    }
    if (errors) *errors = std::move(reason);
    return integrity;
  }
  // Anchors are loaded from the folder on each call. With no store, the check fails as a signature
  // failure and sets no message.
  const trust_anchors_t anchors = current_trust_anchors(anchor_directory);
  if (!anchors.store) return errSecCSSignatureFailed;
  // The executable is hashed through the descriptor opened at lookup, not reopened from the bundle
  // path.
  const code_check_t check = check_bundle_code(guest.bundle, guest.executable.get(), &requirement,
                                               anchors.store.get(), anchors.generation);
  if (check.status != errSecSuccess) return check.status;
  // Whatever was read must still describe the process: it neither ended nor ran exec since,
  // nor did what the runtime checks above refuse and a process may still do.
  if (!in_looked_up_address_space(guest) || !guest.process.is_running()) {
    // A process that ended or executed another program during the checks gives no such code, even
    // though the bundle passed.
    return errSecCSNoSuchCode;
  }
  // This check comes last, so an alteration made while the checks above ran is still seen.
  if (std::optional<std::string> alteration = runtime_alteration(guest.proc_directory.get())) {
    if (errors) *errors = std::move(*alteration);
    return errSecCSGuestInvalid;
  }
  return errSecSuccess;
}

}  // namespace platform
