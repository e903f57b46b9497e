#include "platform/authorization/terminal_agent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/base/spawn.h"
#include "platform/base/unique_fd.h"

namespace platform::authorization {
namespace {

// The descriptor the agent closes once it has registered.
constexpr int kNotifyDescriptor = 3;

bool fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

// Waits until the write end is closed by everyone: the agent registered, or it ended.
void wait_for_close(int read_end) {
  pollfd entry{read_end, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    char byte = 0;
    const ssize_t got = ::read(read_end, &byte, 1);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return;
  }
}

bool in_login_session() {
  char* session = nullptr;
  const bool found = sd_pid_get_session(0, &session) >= 0;
  std::free(session);
  return found;
}

}  // namespace

terminal_agent_t terminal_agent_t::start_if_on_terminal(std::string* error) {
  if (::geteuid() == 0 || ::isatty(STDIN_FILENO) == 0) return {};
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    fail(error, std::string("no pipe for the agent: ") + std::strerror(errno));
    return {};
  }
  unique_fd_t read_end(ends[0]);
  unique_fd_t write_end(ends[1]);

  spawn_request_t request;
  request.path = kTerminalAgentPath;
  request.arguments = {"--process", std::to_string(::getpid()), "--notify-fd",
                       std::to_string(kNotifyDescriptor)};
  // polkitd consults a fallback agent only after the agent of the subject's login session; a
  // process outside any session would never reach it.
  if (in_login_session()) request.arguments.emplace_back("--fallback");
  // The dialog is the user's own, on the user's terminal and in the user's language.
  request.standard_input = STDIN_FILENO;
  request.descriptor_3 = write_end.get();
  request.environment = inherited_variables(
      {"TERM", "LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "DBUS_SYSTEM_BUS_ADDRESS"});
  std::error_code spawn_error;
  child_process_t agent = spawn_process(request, spawn_error);
  if (!agent) {
    fail(error, std::string("cannot start ") + kTerminalAgentPath + ": " + spawn_error.message());
    return {};
  }
  write_end.reset();
  wait_for_close(read_end.get());
  if (agent.reap_if_ended()) {
    fail(error, std::string(kTerminalAgentPath) + " ended without registering");
    return {};
  }
  return terminal_agent_t(std::move(agent));
}

terminal_agent_t& terminal_agent_t::operator=(terminal_agent_t&& other) noexcept {
  if (this != &other) {
    stop();
    agent_ = std::move(other.agent_);
  }
  return *this;
}

terminal_agent_t::~terminal_agent_t() {
  stop();
}

void terminal_agent_t::stop() {
  agent_.signal(SIGTERM);
  agent_.wait();
}

}  // namespace platform::authorization
