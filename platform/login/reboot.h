#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/base/request_sender.h"

// Reboots the machine as the machine's own policy allows the client to: polkit judges
// org.freedesktop.login1.reboot for the client process (the active local user may, anyone else
// needs an administrator), or org.freedesktop.login1.reboot-multiple-sessions while other users
// are logged in, and logind reboots once it said yes.
namespace platform::login {

struct session_t {
  uid_t uid = 0;
  std::string session_class;  // sd-login's: "user", "greeter", "background", ...
};

// The action logind asks polkit about when uid asks for a reboot: the one for other users'
// sessions when one of them is a login of a person (greeters and background sessions are not).
const char* reboot_action_for(uid_t uid, const std::vector<session_t>& sessions);

// True when logind accepted the reboot; false when polkit refused it or anything failed (the
// reason goes to the trace).
bool reboot_for_client(const request_sender_t& client);

}  // namespace platform::login
