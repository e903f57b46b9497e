#include "platform/authorization/authorization_agent.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "platform/base/spawn.h"
#include "platform/base/unique_fd.h"

namespace platform::authorization {
namespace {

// A user name and a password never come near this; more is not an answer.
constexpr std::size_t kMaximumOutput = std::size_t{64} * 1024;

void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

// Everything the descriptor yields until end of file; false when it says too much.
bool read_all(int fd, std::string& output) {
  std::array<char, 4096> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    output.append(chunk.data(), static_cast<std::size_t>(got));
    if (output.size() > kMaximumOutput) return false;
  }
}

}  // namespace

agent_answer_t::~agent_answer_t() {
  wipe(password);
}

agent_answer_t parse_agent_output(const std::string& output) {
  const std::size_t user_end = output.find('\n');
  if (user_end == std::string::npos || user_end == 0) return agent_answer_t::kind_t::failed;
  const std::size_t password_end = output.find('\n', user_end + 1);
  // The password line may lack its newline; nothing may follow it.
  if (password_end != std::string::npos && password_end + 1 != output.size()) {
    return agent_answer_t::kind_t::failed;
  }
  agent_answer_t answer(agent_answer_t::kind_t::credentials);
  answer.user = output.substr(0, user_end);
  answer.password =
      output.substr(user_end + 1, password_end == std::string::npos ? std::string::npos
                                                                    : password_end - user_end - 1);
  return answer;
}

agent_answer_t run_authorization_agent(const std::string& agent_path, const std::string& right,
                                       const std::string& description) {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return agent_answer_t::kind_t::failed;
  unique_fd_t read_end(ends[0]);
  unique_fd_t write_end(ends[1]);

  spawn_request_t request;
  request.path = agent_path;
  request.arguments = {right, description};
  request.standard_output = write_end.get();
  std::error_code error;
  child_process_t agent = spawn_process(request, error);
  write_end.reset();  // so the read ends when the agent does
  if (!agent) return agent_answer_t::kind_t::failed;

  std::string output;
  const bool complete = read_all(read_end.get(), output);
  read_end.reset();  // an agent still writing gets SIGPIPE instead of blocking forever
  const std::optional<termination_t> ended = agent.wait();
  const int status = ended && ended->exited ? ended->status : -1;
  agent_answer_t answer = agent_answer_t::kind_t::failed;
  if (status == 1) {
    answer = agent_answer_t::kind_t::cancelled;
  } else if (status == 0 && complete) {
    answer = parse_agent_output(output);
  }
  wipe(output);
  return answer;
}

}  // namespace platform::authorization
