/*
 * Decides whether a client process may reboot the machine, then asks logind to do it. The polkit
 * action depends on the login sessions present, read through sd-login. polkit is asked first, and
 * logind's Reboot is called only after polkit answered authorized. Any refusal or failure leaves
 * the machine running and returns false, with the reason traced.
 */
#include "platform/login/reboot.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/authorization/polkit.h"
#include "platform/systemd/bus.h"
#include "trace/trace.h"

namespace platform::login {
namespace {

namespace authorization = platform::authorization;

constexpr const char* kRebootAction = "org.freedesktop.login1.reboot";
constexpr const char* kRebootMultipleSessionsAction =
    "org.freedesktop.login1.reboot-multiple-sessions";

// Frees the NULL-terminated string array that sd_get_sessions returns: every entry first, then the
// array itself.
struct free_strv_t {
  void operator()(char** strv) const {
    for (char** entry = strv; *entry != nullptr; ++entry)
      std::free(*entry);
    std::free(strv);
  }
};

// Lists the uid and class of each current session. A negative count from sd_get_sessions yields an
// empty list because the loop does not run, and a session whose uid or class can no longer be read
// is left out.
std::vector<session_t> login_sessions() {
  char** raw = nullptr;
  const int count = sd_get_sessions(&raw);
  const std::unique_ptr<char*, free_strv_t> ids(raw);
  std::vector<session_t> sessions;
  for (int i = 0; i < count; ++i) {
    session_t session;
    char* session_class = nullptr;
    if (sd_session_get_uid(ids.get()[i], &session.uid) < 0 ||
        sd_session_get_class(ids.get()[i], &session_class) < 0) {
      continue;  // ended meanwhile
    }
    // The class is copied into the session before this frees the buffer that sd-login allocated.
    const std::unique_ptr<char, decltype(&std::free)> owned_class(session_class, &std::free);
    session.session_class = session_class;
    sessions.push_back(std::move(session));
  }
  return sessions;
}

// The same question logind would ask had the client called Reboot itself; an authentication
// agent of the client's session may ask for an administrator's password.
bool polkit_allows_reboot(trace_t& trace, const request_sender_t& client) {
  const auto subject = authorization::polkit_subject_of(client.pid, client.uid, client.pidfd);
  if (!subject) {
    trace_error(trace, "reboot: client process %d is gone", client.pid);
    return false;
  }
  const char* action = reboot_action_for(client.uid, login_sessions());
  const authorization::polkit_result_t result =
      authorization::polkit_check_authorization(*subject, action, {}, client);
  // Any answer other than authorized or a failed query counts as a refusal.
  switch (result.answer) {
    case authorization::polkit_answer_t::authorized:
      return true;
    case authorization::polkit_answer_t::failed:
      trace_error(trace, "reboot: %s", result.error.c_str());
      return false;
    default:
      trace_warning(trace, "reboot: polkit refused %s to process %d of uid %d", action, client.pid,
                    static_cast<int>(client.uid));
      return false;
  }
}

// Not interactive: this process is root, and polkit has already judged the client.
bool logind_reboot(trace_t& trace) {
  sd_bus* raw_bus = nullptr;
  const int opened = sd_bus_open_system(&raw_bus);
  const systemd::bus_ptr_t bus(raw_bus);
  if (opened < 0) {
    trace_error(trace, "reboot: cannot connect to the system bus: %s", std::strerror(-opened));
    return false;
  }
  systemd::bus_error_t error;
  // The single boolean argument, false, tells logind not to start an interactive authorization of
  // its own.
  const int called =
      sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "Reboot", error.get(), nullptr, "b", 0);
  if (called < 0) {
    trace_error(trace, "reboot: logind refused: %s", error.describe(called).c_str());
    return false;
  }
  return true;
}

}  // namespace

// Picks the multiple-sessions action when a person's login of another uid exists. For client uid
// 1000, sessions {1000 "user", 1001 "user-early"} give reboot-multiple-sessions, while {1000
// "user", 0 "greeter"} give the plain reboot action, because a greeter is not a person's login.
const char* reboot_action_for(uid_t uid, const std::vector<session_t>& sessions) {
  for (const auto& session : sessions) {
    const bool a_persons_login =
        session.session_class == "user" || session.session_class.starts_with("user-");
    if (a_persons_login && session.uid != uid) return kRebootMultipleSessionsAction;
  }
  return kRebootAction;
}

bool reboot_for_client(const request_sender_t& client) {
  trace_t trace("login");
  // The && keeps logind from being called unless polkit allowed the reboot.
  return polkit_allows_reboot(trace, client) && logind_reboot(trace);
}

}  // namespace platform::login
