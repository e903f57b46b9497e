#include "platform/systemd/bus.h"

#include <cstring>

namespace platform::systemd {

std::string bus_error_t::describe(int r) const {
  if (sd_bus_error_is_set(&error_) && error_.message != nullptr) return error_.message;
  return std::strerror(r < 0 ? -r : r);
}

}  // namespace platform::systemd
