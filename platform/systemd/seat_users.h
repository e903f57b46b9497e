#pragma once

#include <string>
#include <vector>

namespace platform::systemd {

// The users logged in on a seat (at the machine's screen or console), by name, through sd-login:
// the users whose agents run, as launchd runs agents in the sessions of users at the machine.
std::vector<std::string> seat_user_names();

}  // namespace platform::systemd
