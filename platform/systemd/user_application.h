#pragma once

#include <string>

#include "platform/systemd/bus.h"

namespace platform::systemd {

// Starts executable as a unit of its own in user_name's service manager, as a desktop launcher
// does: the program belongs to that user's session, not to the caller, and outlives it.
call_result_t start_user_application(const std::string& user_name, const std::string& executable);

}  // namespace platform::systemd
