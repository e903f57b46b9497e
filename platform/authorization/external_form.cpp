/*
 * Creates a session by filling a token with random bytes and exclusively creating the session file
 * named by it, then returns the token's bytes as the external form; destroying a form unlinks that
 * file. The descriptor closes as soon as creation succeeds, because the file's existence and owner
 * are what register the session.
 */
#include "platform/authorization/external_form.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/authorization/session_token.h"
#include "platform/base/unique_fd.h"

namespace platform::authorization {
namespace {

// Stores the reason only where the caller gave somewhere to put it, and always yields an empty
// result.
std::optional<std::vector<std::uint8_t>> fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> AuthorizationCreateExternalForm(std::string* error) {
  session_token_t token{};
  if (RAND_bytes(token.data(), static_cast<int>(token.size())) != 1) {
    return fail(error, "no random bytes for a session token");
  }
  // O_EXCL: a token is registered once, by whoever creates it; the file's owner is the
  // session's user, and nobody else may read it.
  const std::string path = session_file_path(system_layout().authorization_sessions, token);
  unique_fd_t fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    return fail(error,
                "cannot register session " + path + ": " + std::generic_category().message(errno));
  }
  return std::vector<std::uint8_t>(token.begin(), token.end());
}

void AuthorizationDestroyExternalForm(const std::vector<std::uint8_t>& form) {
  // A form of the wrong length names no token and is ignored, and the unlink's result is not
  // checked.
  if (const auto token = session_token_from_bytes(form)) {
    ::unlink(session_file_path(system_layout().authorization_sessions, *token).c_str());
  }
}

}  // namespace platform::authorization
