/*
 * Asks polkit whether a process may perform an action, letting polkitd show an authentication
 * dialog while bounding how long that takes. A subject is built from the pid, its start time read
 * from /proc and the uid, and a right is mapped to an action name. check_call builds the request
 * and liveness_probe a property read, and bounded_bus_call sends both on a private system bus
 * connection. How the call ends decides the answer: a reply is parsed by read_answer and
 * polkit_answer_of, and each end that leaves the check pending withdraws it by the cancellation id
 * carried in the request.
 */
#include "platform/authorization/polkit.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <sstream>

#include "platform/authorization/bounded_bus_call.h"
#include "platform/base/pidfd.h"
#include "platform/base/read_file.h"

namespace platform::authorization {
namespace {

constexpr const char* kPolkitService = "org.freedesktop.PolicyKit1";
constexpr const char* kPolkitPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kPolkitInterface = "org.freedesktop.PolicyKit1.Authority";
// CheckAuthorization's flag that lets polkitd ask the user through an authentication agent.
constexpr std::uint32_t kAllowUserInteraction = 1;
// polkitd answers a property read in milliseconds, and bus activation starts it within a second
// or two: an authority silent this long is not coming, and the request is refused.
constexpr std::uint64_t kAuthorityAliveUsec = std::uint64_t{10} * 1000 * 1000;
// A person answers the dialog; past this the request is given up and the dialog withdrawn, so
// that nobody finds a stale prompt, and the request's thread never waits longer.
constexpr std::uint64_t kAnswerTimeoutUsec = std::uint64_t{5} * 60 * 1000 * 1000;

// sd-bus reports errors as negative errno values, so the sign is flipped before strerror: -ENOMEM
// gives the message of ENOMEM.
polkit_result_t failure(std::string what, int negative_errno) {
  return {polkit_answer_t::failed, std::move(what) + ": " + std::strerror(-negative_errno)};
}

// The id must be unique so that CancelCheckAuthorization withdraws only this check. The pid keeps
// helper processes apart and the atomic counter keeps concurrent calls in one process apart, so
// the third call in process 4120 ends in "-4120-3".
std::string cancellation_id() {
  static std::atomic<std::uint64_t> next{0};
  return "velmora-helper-" + std::to_string(::getpid()) + "-" + std::to_string(++next);
}

// ("unix-process", {pid, start-time, uid}): the shape polkitd's unix-process subject takes.
int append_subject(sd_bus_message* m, const polkit_subject_t& subject) {
  // The 3 counts the dictionary entries that follow, each a key, its variant type and the value;
  // start-time is a 64-bit "t" and uid a signed "i".
  return sd_bus_message_append(
      m, "(sa{sv})", "unix-process", 3, "pid", "u", static_cast<std::uint32_t>(subject.pid),
      "start-time", "t", subject.start_time, "uid", "i", static_cast<std::int32_t>(subject.uid));
}

int append_details(sd_bus_message* m, const polkit_details_t& details) {
  // Once a step fails, the later appends are skipped and the failing code is returned without
  // closing the container.
  int r = sd_bus_message_open_container(m, 'a', "{ss}");
  for (const auto& [key, value] : details) {
    if (r >= 0) r = sd_bus_message_append(m, "{ss}", key.c_str(), value.c_str());
  }
  return r >= 0 ? sd_bus_message_close_container(m) : r;
}

// Reads (bba{ss}) and whether its details say "polkit.dismissed".
int read_result(sd_bus_message* reply, int* authorized, int* challenge, bool* dismissed) {
  // r ends at 0 when the details array runs out, so both exits run only after a clean read; a
  // negative r from any step skips the rest and is returned.
  int r = sd_bus_message_enter_container(reply, 'r', "bba{ss}");
  if (r >= 0) r = sd_bus_message_read(reply, "bb", authorized, challenge);
  if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "{ss}");
  while (r >= 0) {
    const char* key = nullptr;
    const char* value = nullptr;
    r = sd_bus_message_read(reply, "{ss}", &key, &value);
    // 0 means no more entries and a negative value an unreadable one; both leave the loop.
    if (r <= 0) break;
    // A dismissal counts only when the key carries a non-empty value.
    if (std::strcmp(key, "polkit.dismissed") == 0 && std::strcmp(value, "") != 0) {
      *dismissed = true;
    }
  }
  if (r >= 0) r = sd_bus_message_exit_container(reply);
  if (r >= 0) r = sd_bus_message_exit_container(reply);
  return r;
}

// Withdraws the dialog of a check we stopped waiting for. polkitd may not be answering at all,
// so nothing waits for its reply.
void withdraw_check(sd_bus* bus, const std::string& id) {
  sd_bus_message* raw = nullptr;
  const int r = sd_bus_message_new_method_call(bus, &raw, kPolkitService, kPolkitPath,
                                               kPolkitInterface, "CancelCheckAuthorization");
  const message_ptr_t cancel(raw);
  // The cancel is sent only if its message could be built; any failure is ignored, since the check
  // has already been given up.
  if (r >= 0 && sd_bus_message_append(cancel.get(), "s", id.c_str()) >= 0) {
    send_without_reply(bus, cancel.get());
  }
}

// A read of the authority's backend name: answered at once by a polkitd that runs.
message_ptr_t liveness_probe(sd_bus* bus) {
  sd_bus_message* raw = nullptr;
  // Built on the same connection as the check, this read shows whether polkitd is alive at all,
  // which a dialog that may take minutes cannot show.
  int r = sd_bus_message_new_method_call(bus, &raw, kPolkitService, kPolkitPath,
                                         "org.freedesktop.DBus.Properties", "Get");
  message_ptr_t probe(raw);
  if (r >= 0) r = sd_bus_message_append(probe.get(), "ss", kPolkitInterface, "BackendName");
  // Null when building failed, which the caller reports as a build failure.
  return r >= 0 ? std::move(probe) : nullptr;
}

message_ptr_t check_call(sd_bus* bus, const polkit_subject_t& subject, const std::string& action,
                         const polkit_details_t& details, const std::string& id) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, kPolkitService, kPolkitPath, kPolkitInterface,
                                         "CheckAuthorization");
  message_ptr_t call(raw);
  if (r >= 0) r = append_subject(call.get(), subject);
  if (r >= 0) r = sd_bus_message_append(call.get(), "s", action.c_str());
  if (r >= 0) r = append_details(call.get(), details);
  // Flags and cancellation id follow subject, action and details, giving the argument order
  // (sa{sv}), s, a{ss}, u, s.
  if (r >= 0) r = sd_bus_message_append(call.get(), "us", kAllowUserInteraction, id.c_str());
  return r >= 0 ? std::move(call) : nullptr;
}

polkit_result_t read_answer(sd_bus_message* reply) {
  // An error reply is reported by its D-Bus name and message before any result is parsed.
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    return {polkit_answer_t::failed, std::string("polkit CheckAuthorization failed: ") +
                                         (error->name != nullptr ? error->name : "") + ": " +
                                         (error->message != nullptr ? error->message : "")};
  }
  int authorized = 0;
  int challenge = 0;
  bool dismissed = false;
  const int r = read_result(reply, &authorized, &challenge, &dismissed);
  if (r < 0) return failure("unreadable answer from polkit", r);
  // For example, authorized 0 and challenge 1 without a dismissal gives no_agent.
  return {polkit_answer_of(authorized != 0, challenge != 0, dismissed), {}};
}

std::string seconds_text(std::uint64_t usec) {
  // Whole seconds by integer division: 10,000,000 µs gives "10 s" and 300,000,000 gives "300 s".
  return std::to_string(usec / 1000 / 1000) + " s";
}

}  // namespace

std::optional<std::uint64_t> start_time_of_stat(const std::string& stat) {
  // The command name in parentheses may hold spaces and parentheses: fields count from the last
  // ')', which ends field 2.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  // Twenty reads, fields 3 to 22, each overwriting field, which then holds field 22; a shorter
  // line yields nothing. In "42 (a) b) S 1 …" rfind finds the ')' after "b", so "S" is field 3.
  for (int number = 3; number <= 22; ++number) {
    if (!(fields >> field)) return std::nullopt;
  }
  std::uint64_t start_time = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), start_time);
  // The whole token must be digits that fit: "123x" or an overflowing value yields nothing.
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return start_time;
}

std::optional<polkit_subject_t> polkit_subject_of(pid_t pid, uid_t uid, int pidfd) {
  // An unreadable stat file reads as empty text, so getline fails and the process counts as gone.
  std::istringstream file(
      read_file_bytes(AT_FDCWD, ("/proc/" + std::to_string(pid) + "/stat").c_str()).value_or(""));
  std::string stat;
  if (!std::getline(file, stat)) return std::nullopt;
  const std::optional<std::uint64_t> start_time = start_time_of_stat(stat);
  if (!start_time) return std::nullopt;
  // Probed after the read: if the pinned process has ended, the pid may already name another
  // process, so nothing is returned.
  if (pidfd >= 0 && !signal_pidfd(pidfd, 0)) return std::nullopt;
  return polkit_subject_t{pid, *start_time, uid};
}

std::string polkit_action_for_right(const std::string& right) {
  // Only the prefix followed by at least one lowercase letter or underscore keeps its own action.
  // The size test is needed because find_first_not_of from the string's end returns npos, which
  // would pass the bare prefix. The prefix plus "add_user" stays, while "AddUser" or "a.b" after
  // it maps to kPolkitOtherRightsAction.
  const bool ours =
      right.starts_with(kPolkitActionPrefix) &&
      right.find_first_not_of("abcdefghijklmnopqrstuvwxyz_", std::strlen(kPolkitActionPrefix)) ==
          std::string::npos &&
      right.size() > std::strlen(kPolkitActionPrefix);
  return ours ? right : kPolkitOtherRightsAction;
}

polkit_answer_t polkit_answer_of(bool is_authorized, bool is_challenge, bool dismissed) {
  // Order matters: a grant that still needs a challenge is no grant, and a dismissal outranks a
  // challenge, so (true, true, false) gives no_agent and (false, true, true) gives dismissed.
  if (is_authorized && !is_challenge) return polkit_answer_t::authorized;
  if (dismissed) return polkit_answer_t::dismissed;
  if (is_challenge) return polkit_answer_t::no_agent;
  return polkit_answer_t::not_authorized;
}

polkit_result_t polkit_check_authorization(const polkit_subject_t& subject,
                                           const std::string& action,
                                           const polkit_details_t& details,
                                           const request_sender_t& client) {
  sd_bus* raw_bus = nullptr;
  // One connection per check, closed by bus on every return path.
  const int r = sd_bus_open_system(&raw_bus);
  const bus_ptr_t bus(raw_bus);
  if (r < 0) return failure("cannot connect to the system bus", r);

  const std::string id = cancellation_id();
  const message_ptr_t call = check_call(bus.get(), subject, action, details, id);
  const message_ptr_t probe = liveness_probe(bus.get());
  if (!call || !probe) return failure("cannot build the polkit request", -ENOMEM);

  // Waits up to kAuthorityAliveUsec for the probe's reply and kAnswerTimeoutUsec for the check,
  // and stops early once the client has gone.
  const bus_call_result_t result = bounded_bus_call(
      bus.get(), call.get(), probe.get(), {kAuthorityAliveUsec, kAnswerTimeoutUsec}, client);
  switch (result.end) {
    case bus_call_end_t::answered:
      return read_answer(result.reply.get());
    case bus_call_end_t::failed:
      return failure("polkit CheckAuthorization failed", result.error);
    case bus_call_end_t::callee_silent:
      // polkitd may still hold the check and show its dialog, so it is withdrawn before returning.
      withdraw_check(bus.get(), id);
      return {polkit_answer_t::unanswered,
              "the authority did not answer within " + seconds_text(kAuthorityAliveUsec)};
    case bus_call_end_t::answer_late:
      withdraw_check(bus.get(), id);
      return {polkit_answer_t::unanswered,
              "nobody answered the dialog within " + seconds_text(kAnswerTimeoutUsec)};
    case bus_call_end_t::client_gone:
      withdraw_check(bus.get(), id);
      return {polkit_answer_t::client_gone, {}};
  }
  // Reached only for a value outside the enumerators handled above.
  return failure("polkit CheckAuthorization failed", -EINVAL);
}

}  // namespace platform::authorization
