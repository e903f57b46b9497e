#pragma once

#include "platform/base/request_sender.h"

// Reboots the machine as the machine's own policy allows the client to: polkit judges
// org.freedesktop.login1.reboot for the client process (the active local user may, anyone else
// needs an administrator), and logind reboots once it said yes.
namespace platform::login {

// True when logind accepted the reboot; false when polkit refused it or anything failed (the
// reason goes to the trace).
bool reboot_for_client(const request_sender_t& client);

}  // namespace platform::login
