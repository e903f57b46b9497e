/*
 * Builds the authorization external form that a privileged client request carries, reusing one
 * form per login session when it can. create asks for a per-session file path in the user's
 * runtime folder and reads a stored form from it, keeping it only if its token still resolves to a
 * session file owned by this user. Otherwise it creates a fresh form and tries to store it
 * atomically. Whichever form it ends with, it turns it once into a reference to register the
 * helper's rights, then frees that reference. The destructor destroys only unshared forms, so a
 * stored form outlives the process.
 */
#include "client/client_authorization.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "authorization/helper_tool_common.h"
#include "platform/authorization/authorization.h"
#include "platform/authorization/external_form.h"
#include "platform/authorization/session_token.h"
#include "platform/base/unique_fd.h"
#include "platform/base/write_all.h"

namespace authorization = platform::authorization;

namespace {

// Within a login session, the client's processes share one authorization, so an administrator's
// authentication stands for the session's later requests as long as the helper remembers it: its
// external form is kept in the user's runtime folder, in a file named after the logind session.
// Outside a login session each process has its own.
std::optional<std::string> login_session_form_path() {
  // XDG_RUNTIME_DIR must be set and absolute, and sd_pid_get_session with pid 0 must find the
  // calling process's session; if either fails, the process gets its own unshared form.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  char* session = nullptr;
  if (runtime == nullptr || runtime[0] != '/' || sd_pid_get_session(0, &session) < 0) {
    return std::nullopt;
  }
  // sd_pid_get_session returns a malloc'd string, so it is freed on every later return.
  const std::unique_ptr<char, decltype(&std::free)> owned(session, &std::free);
  struct stat folder {};
  // lstat rejects a symlink in the folder's place. The folder must be a directory owned by this
  // user with no group or other bits: 0700 passes, while 0750 falls back to an unshared form.
  if (::lstat(runtime, &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != ::getuid() ||
      (folder.st_mode & 077) != 0) {
    return std::nullopt;
  }
  return std::string(runtime) + "/velmora-authorization-" + session;
}

// The stored form, while its session file is still this user's.
std::optional<std::vector<std::uint8_t>> stored_form(const std::string& path) {
  const platform::unique_fd_t fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  // The buffer is one byte longer than a form, so a longer file reads more than the form's length
  // and is rejected. Only a read of exactly that length is accepted.
  std::vector<std::uint8_t> form(authorization::kAuthorizationExternalFormLength + 1);
  const ssize_t length = fd ? ::read(fd.get(), form.data(), form.size()) : -1;
  if (length != static_cast<ssize_t>(authorization::kAuthorizationExternalFormLength)) {
    return std::nullopt;
  }
  // Drops the spare byte so that the vector holds exactly the form.
  form.pop_back();
  // A form whose token does not parse, or does not resolve to a session file owned by this user,
  // is ignored, and create makes a new one.
  const auto token = authorization::session_token_from_bytes(form);
  const auto file = token ? authorization::session_file(authorization::session_file_path(
                                platform::system_layout().authorization_sessions, *token))
                          : std::nullopt;
  if (!file || file->owner != ::getuid()) return std::nullopt;
  return form;
}

bool store_form(const std::string& path, const std::vector<std::uint8_t>& form) {
  // Writing a side file and renaming it over path means readers see either the old form or the
  // complete new one.
  const std::string temporary = path + ".new";
  ::unlink(temporary.c_str());
  // The earlier unlink clears a leftover side file; O_EXCL with O_NOFOLLOW then refuses anything
  // that reappears in its place. Mode 0600 keeps the form private to this user.
  const platform::unique_fd_t fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  const bool written =
      fd &&
      platform::write_all(fd.get(), {reinterpret_cast<const char*>(form.data()), form.size()});
  // On any failure the side file is removed, and false leaves the form unshared.
  if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace

// Reads a stored form first and creates one only when none is usable. Only creation can fail the
// call, with its reason left in *error.
std::optional<client_authorization_t> client_authorization_t::create(std::string* error) {
  const std::optional<std::string> shared_path = login_session_form_path();
  std::optional<std::vector<std::uint8_t>> form;
  bool shared = false;
  if (shared_path) {
    form = stored_form(*shared_path);
    shared = form.has_value();
  }
  if (!form) {
    form = authorization::AuthorizationCreateExternalForm(error);
    if (!form) return std::nullopt;
    // A new form counts as shared only if a path existed and storing succeeded; otherwise this
    // object owns it and destroys it.
    shared = shared_path && store_form(*shared_path, *form);
  }
  client_authorization_t session(std::move(*form), shared);
  authorization::authorization_ref_t reference;
  // If the form cannot become a reference, rights are not registered, but the session is still
  // returned.
  if (authorization::AuthorizationCreateFromExternalForm(session.external_form_, &reference) ==
      platform::errAuthorizationSuccess) {
    helper_tool_common_t::setup_authorization_rights(reference);
    authorization::AuthorizationFree(reference, authorization::kAuthorizationFlagDefaults);
  }
  return session;
}

// The source is left with an empty form and shared_ false, so its destructor destroys nothing.
client_authorization_t::client_authorization_t(client_authorization_t&& other) noexcept
    : external_form_(std::exchange(other.external_form_, {})),
      shared_(std::exchange(other.shared_, false)) {}

client_authorization_t::~client_authorization_t() {
  // Shared forms are left in place for the session's other processes to reuse.
  if (!external_form_.empty() && !shared_) {
    authorization::AuthorizationDestroyExternalForm(external_form_);
  }
}
