#include "service/client_validation.h"

#include "platform/foundation/nslog.h"
#include "platform/security/code_signing.h"

namespace {

// The audit token here is the peer the kernel recorded at connect time; its pidfd keeps naming
// that process, so a pid taken over by another program after the client ended is not mistaken
// for the client.
std::optional<platform::guest_code_t> guest_of(const platform::xpc_peer_t& peer) {
  const auto process = platform::process_ref_t::of_pid_and_pidfd(peer.pid, peer.pidfd.get());
  if (!process) return std::nullopt;
  return platform::SecCodeCopyGuestWithAttributes(*process);
}

}  // namespace

std::optional<platform::guest_identity_t> authorized_client(const platform::xpc_peer_t& peer,
                                                            const std::string& requirement) {
  // Why a client is refused goes to standard error (the journal) for the administrator, never to
  // the trace, which every user can read.
  const auto guest = guest_of(peer);
  if (!guest) {
    platform::NSLog("Refused client %d: gone, or not the main executable of a bundle", peer.pid);
    return std::nullopt;
  }
  const auto compiled = platform::SecRequirementCreateWithString(requirement);
  if (!compiled) {
    platform::NSLog("Refused client %d: the helper's client requirement does not compile",
                    peer.pid);
    return std::nullopt;
  }
  auto identity = platform::guest_identity_t::of(*guest);
  std::string errors;
  const platform::os_status_t status = platform::SecCodeCheckValidity(*guest, *compiled, &errors);
  if (!identity || status != platform::errSecSuccess) {
    platform::NSLog("Refused client %d (%s): %s (%d)%s%s", peer.pid, guest->bundle.c_str(),
                    platform::SecCopyErrorMessageString(status).c_str(), static_cast<int>(status),
                    errors.empty() ? "" : ": ", errors.c_str());
    return std::nullopt;
  }
  return identity;
}

bool client_is_authorized(const platform::xpc_peer_t& peer, const std::string& requirement) {
  return authorized_client(peer, requirement).has_value();
}
