#include "platform/authorization/bounded_bus_call.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <optional>

namespace platform::authorization {
namespace {

// sd-bus's "no time-out": the deadlines are kept here, for call and probe together.
constexpr std::uint64_t kNoBusTimeout = std::numeric_limits<std::uint64_t>::max();

using systemd::slot_ptr_t;

struct replies_t {
  message_ptr_t answer;
  bool alive = false;
};

int on_answer(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
  static_cast<replies_t*>(userdata)->answer.reset(sd_bus_message_ref(reply));
  return 0;
}

// Any reply to the probe, an error too, shows that the callee (or the bus for it) answers.
int on_probe(sd_bus_message* /*reply*/, void* userdata, sd_bus_error* /*error*/) {
  static_cast<replies_t*>(userdata)->alive = true;
  return 0;
}

std::optional<bus_call_end_t> end_of_wait(const replies_t& replies, const bus_call_limits_t& limits,
                                          std::uint64_t waited) {
  if (replies.answer) return bus_call_end_t::answered;
  if (!replies.alive && waited >= limits.alive_usec) return bus_call_end_t::callee_silent;
  if (waited >= limits.answer_usec) return bus_call_end_t::answer_late;
  return std::nullopt;
}

// Until the earlier of the deadline and the bus's own next time-out (the connection's set-up).
int poll_timeout_ms(sd_bus* bus, std::uint64_t deadline, std::uint64_t now) {
  std::uint64_t until = deadline;
  std::uint64_t bus_timeout = kNoBusTimeout;
  if (sd_bus_get_timeout(bus, &bus_timeout) >= 0) until = std::min(until, bus_timeout);
  if (until <= now) return 0;
  return static_cast<int>(
      std::min<std::uint64_t>((until - now + 999) / 1000, std::numeric_limits<int>::max()));
}

bool client_left(const pollfd& process, const pollfd& connection) {
  return process.revents != 0 || (connection.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

slot_ptr_t call_async(sd_bus* bus, sd_bus_message* message, sd_bus_message_handler_t handler,
                      replies_t* replies, int* status) {
  sd_bus_slot* slot = nullptr;
  *status = sd_bus_call_async(bus, &slot, message, handler, replies, kNoBusTimeout);
  return slot_ptr_t(slot);
}

}  // namespace

// A bus whose connection never got going (a stopped bus daemon) would make a flush wait for it:
// what is queued then is dropped.
bus_call_result_t bounded_bus_call(sd_bus* bus, sd_bus_message* call, sd_bus_message* probe,
                                   const bus_call_limits_t& limits,
                                   const request_sender_t& client) {
  replies_t replies;
  int r = 0;
  const slot_ptr_t answer_slot = call_async(bus, call, on_answer, &replies, &r);
  if (r < 0) return {bus_call_end_t::failed, nullptr, r};
  const slot_ptr_t probe_slot = call_async(bus, probe, on_probe, &replies, &r);
  if (r < 0) return {bus_call_end_t::failed, nullptr, r};

  const std::uint64_t started = systemd::monotonic_usec();
  for (;;) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) return {bus_call_end_t::failed, nullptr, r};
    const std::uint64_t now = systemd::monotonic_usec();
    if (const auto end = end_of_wait(replies, limits, now - started)) {
      return {*end, std::move(replies.answer), 0};
    }
    if (r > 0) continue;  // more may be queued

    const int bus_fd = sd_bus_get_fd(bus);
    const int bus_events = sd_bus_get_events(bus);
    if (bus_fd < 0 || bus_events < 0) {
      return {bus_call_end_t::failed, nullptr, bus_fd < 0 ? bus_fd : bus_events};
    }
    const std::uint64_t deadline =
        started +
        (replies.alive ? limits.answer_usec : std::min(limits.alive_usec, limits.answer_usec));
    std::array<pollfd, 3> fds{{{bus_fd, static_cast<short>(bus_events), 0},
                               {client.pidfd, POLLIN, 0},
                               {client.connection, POLLRDHUP, 0}}};
    const int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms(bus, deadline, now));
    if (ready < 0 && errno != EINTR) return {bus_call_end_t::failed, nullptr, -errno};
    if (ready > 0 && client_left(fds[1], fds[2])) return {bus_call_end_t::client_gone, nullptr, 0};
  }
}

void send_without_reply(sd_bus* bus, sd_bus_message* message) {
  if (sd_bus_message_set_expect_reply(message, 0) >= 0) sd_bus_send(bus, message, nullptr);
}

}  // namespace platform::authorization
