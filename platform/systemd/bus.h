#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <string>

// Owned sd-bus objects, and the outcome of a call as the job control reports it.
namespace platform::systemd {

// Flushes what is queued only on a connection whose handshake finished: flushing one to a bus
// daemon that stopped answering would block.
struct bus_closer_t {
  void operator()(sd_bus* bus) const;
};
struct message_unref_t {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct slot_unref_t {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using bus_ptr_t = std::unique_ptr<sd_bus, bus_closer_t>;
using message_ptr_t = std::unique_ptr<sd_bus_message, message_unref_t>;
using slot_ptr_t = std::unique_ptr<sd_bus_slot, slot_unref_t>;

class bus_error_t {
 public:
  bus_error_t() = default;
  bus_error_t(const bus_error_t&) = delete;
  bus_error_t& operator=(const bus_error_t&) = delete;
  ~bus_error_t() { sd_bus_error_free(&error_); }
  sd_bus_error* get() { return &error_; }
  // The D-Bus error's message, else the text of the negative errno r.
  std::string describe(int r) const;

 private:
  sd_bus_error error_{};  // SD_BUS_ERROR_NULL, which C++ cannot spell: a compound literal
};

// Empty error text: the call did what was asked.
struct call_result_t {
  std::string error;
  explicit operator bool() const { return error.empty(); }
};

// CLOCK_MONOTONIC in microseconds: the clock sd-bus takes its time-outs in.
std::uint64_t monotonic_usec();

inline call_result_t failed(std::string why) {
  return {why.empty() ? std::string("failed") : std::move(why)};
}

}  // namespace platform::systemd
