/*
 * Lets an unprivileged client queue right names by appending lines to its session file, and lets
 * root read them back and add the ones the service defines. queued_right_names accepts the file
 * only after checking its type, link count, owner and size. parse_queued_right_names keeps the
 * valid lines, and add_queued_rights passes each defined right with a predefined rule to
 * rights_database_t::add, which never overwrites.
 */
#include "platform/authorization/right_registration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <sstream>

#include "platform/base/unique_fd.h"
#include "platform/base/write_all.h"
#include "platform/layout/system_layout.h"

namespace platform::authorization {
namespace {

// Four rights fit many times over; a larger file is nobody's registration.
constexpr off_t kMaximumQueue = off_t{16} * 1024;

// A name must fit on one line: it cannot be empty or hold a tab, newline or NUL.
bool is_right_name(const std::string& text) {
  return !text.empty() && text.find_first_of("\t\n") == std::string::npos &&
         text.find('\0') == std::string::npos;
}

}  // namespace

bool is_predefined_rule(const std::string& rule) {
  return rule == "is-admin" || rule == "authenticate-admin";
}

os_status_t queue_right_addition(const session_token_t& token, const std::string& name) {
  if (!is_right_name(name)) return errSecParam;
  const std::string path = session_file_path(system_layout().authorization_sessions, token);
  // Without O_CREAT only an existing session file is appended to, so a token with no registered
  // session gets errAuthorizationInvalidRef.
  unique_fd_t fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errAuthorizationInvalidRef;
  return platform::write_all(fd.get(), name + "\n") ? errAuthorizationSuccess
                                                    : errAuthorizationInternal;
}

std::vector<std::string> parse_queued_right_names(const std::string& text) {
  std::vector<std::string> names;
  std::istringstream lines(text);
  // "a\n\nb\tc\nd" gives {"a", "d"}: the empty line and the tabbed one are dropped, and a last
  // line without a newline still counts.
  for (std::string line; std::getline(lines, line);) {
    if (is_right_name(line)) names.push_back(std::move(line));
  }
  return names;
}

std::vector<std::string> queued_right_names(const session_token_t& token, uid_t user) {
  const std::string path = session_file_path(system_layout().authorization_sessions, token);
  // Non-blocking: the user owns the file and could have put a FIFO in its place.
  unique_fd_t fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return {};
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
      status.st_uid != user || status.st_size > kMaximumQueue) {
    return {};
  }
  std::string text;
  std::array<char, 4096> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    // Stops at end of file or on any error, keeping the text read so far.
    if (n <= 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(n));
    // Checked again while reading, because the file can grow after fstat.
    if (text.size() > static_cast<std::size_t>(kMaximumQueue)) return {};
  }
  return parse_queued_right_names(text);
}

void add_queued_rights(const session_token_t& token, uid_t user,
                       std::span<const right_addition_t> defined) {
  // Only root writes the database, so any other caller adds nothing.
  if (::geteuid() != 0) return;
  const std::vector<std::string> names = queued_right_names(token, user);
  if (names.empty()) return;
  rights_database_t database(system_layout().rights_database);
  for (const right_addition_t& right : defined) {
    if (!is_predefined_rule(right.definition.rule) ||
        std::find(names.begin(), names.end(), right.name) == names.end()) {
      continue;
    }
    // add's result is ignored, leaving a right that already exists as it was.
    database.add(right.name, right.definition);
  }
}

}  // namespace platform::authorization
