/*
 * Implements the sd-bus connection closer, a CLOCK_MONOTONIC reading in microseconds, and the text
 * for a failed call, preferring the D-Bus error message over the errno string.
 */
#include "platform/systemd/bus.h"

#include <time.h>

#include <cstring>

namespace platform::systemd {

void bus_closer_t::operator()(sd_bus* bus) const {
  if (sd_bus_is_ready(bus) > 0) sd_bus_flush(bus);
  sd_bus_close_unref(bus);
}

std::uint64_t monotonic_usec() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // For example, 2 s and 500000 ns give 2000000 + 500 = 2000500 µs.
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000U +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000U;
}

std::string bus_error_t::describe(int r) const {
  if (sd_bus_error_is_set(&error_) && error_.message != nullptr) return error_.message;
  // The errno may arrive with either sign; -5 and 5 both give the text for EIO.
  return std::strerror(r < 0 ? -r : r);
}

}  // namespace platform::systemd
