#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>

#include "platform/base/request_sender.h"
#include "platform/systemd/bus.h"

// A D-Bus method call whose wait has bounds. A call that waits for a person (a dialog) may take
// minutes, but the callee must show within seconds that it is there at all: a probe call to it
// runs beside, and a callee that answers neither is given up. The wait also ends as soon as the
// client it is made for has gone.
namespace platform::authorization {

using systemd::bus_ptr_t;
using systemd::message_ptr_t;

struct bus_call_limits_t {
  std::uint64_t alive_usec;   // until the probe is answered
  std::uint64_t answer_usec;  // until the call is answered
};

enum class bus_call_end_t {
  answered,       // reply holds the answer, which may be an error
  callee_silent,  // the probe had no answer within alive_usec
  answer_late,    // the call had no answer within answer_usec
  client_gone,
  failed,  // the bus failed; error holds the negative errno
};

struct bus_call_result_t {
  bus_call_end_t end = bus_call_end_t::failed;
  message_ptr_t reply;
  int error = 0;
};

// Sends call and probe and waits as above; the client is gone once its process has ended (its
// pidfd turns readable) or its connection has hung up. The caller withdraws what it no longer
// waits for.
bus_call_result_t bounded_bus_call(sd_bus* bus, sd_bus_message* call, sd_bus_message* probe,
                                   const bus_call_limits_t& limits, const request_sender_t& client);

// Sends the message without waiting for, or wanting, an answer.
void send_without_reply(sd_bus* bus, sd_bus_message* message);

}  // namespace platform::authorization
