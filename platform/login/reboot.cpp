#include "platform/login/reboot.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>

#include "platform/authorization/polkit.h"
#include "trace/trace.h"

namespace platform::login {
namespace {

namespace authorization = platform::authorization;

constexpr const char* kRebootAction = "org.freedesktop.login1.reboot";

struct bus_closer_t {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};

struct bus_error_t {
  bus_error_t() = default;
  bus_error_t(const bus_error_t&) = delete;
  bus_error_t& operator=(const bus_error_t&) = delete;
  ~bus_error_t() { sd_bus_error_free(&error); }
  sd_bus_error error = SD_BUS_ERROR_NULL;
};

// The same question logind would ask had the client called Reboot itself; an authentication
// agent of the client's session may ask for an administrator's password.
bool polkit_allows_reboot(trace_t& trace, const request_sender_t& client) {
  const auto subject = authorization::polkit_subject_of(client.pid, client.uid, client.pidfd);
  if (!subject) {
    trace_error(trace, "reboot: client process %d is gone", client.pid);
    return false;
  }
  const authorization::polkit_result_t result =
      authorization::polkit_check_authorization(*subject, kRebootAction, {});
  switch (result.answer) {
    case authorization::polkit_answer_t::authorized:
      return true;
    case authorization::polkit_answer_t::failed:
      trace_error(trace, "reboot: %s", result.error.c_str());
      return false;
    default:
      trace_warning(trace, "reboot: polkit refused %s to process %d of uid %d", kRebootAction,
                    client.pid, static_cast<int>(client.uid));
      return false;
  }
}

// Not interactive: this process is root, and polkit has already judged the client.
bool logind_reboot(trace_t& trace) {
  sd_bus* raw_bus = nullptr;
  const int opened = sd_bus_open_system(&raw_bus);
  const std::unique_ptr<sd_bus, bus_closer_t> bus(raw_bus);
  if (opened < 0) {
    trace_error(trace, "reboot: cannot connect to the system bus: %s", std::strerror(-opened));
    return false;
  }
  bus_error_t error;
  const int called =
      sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "Reboot", &error.error, nullptr, "b", 0);
  if (called < 0) {
    const char* reason = error.error.message != nullptr ? error.error.message
                         : error.error.name != nullptr  ? error.error.name
                                                        : std::strerror(-called);
    trace_error(trace, "reboot: logind refused: %s", reason);
    return false;
  }
  return true;
}

}  // namespace

bool reboot_for_client(const request_sender_t& client) {
  trace_t trace("login");
  return polkit_allows_reboot(trace, client) && logind_reboot(trace);
}

}  // namespace platform::login
