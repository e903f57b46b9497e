/*
 * Implements the authorization calls over session token files and a rights database. An external
 * form is decoded to a token, and the session file found at that token's path is stored in the
 * reference; every later use checks that the file there is still the same one. Rights are judged
 * by their rule: is-admin accepts a recent authentication remembered for the session,
 * authenticate-admin always asks again, and any other rule denies. Remembered credentials are
 * keyed by the token's hex and the session file. Edits to the database pass through the same right
 * checks under config.modify or config.remove names.
 */
#include "platform/authorization/authorization.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/authorization/administrator_authentication.h"
#include "platform/authorization/credentials_cache.h"
#include "platform/authorization/right_registration.h"

namespace platform::authorization {
namespace {

std::string session_path(const authorization_ref_t& authorization) {
  return session_file_path(system_layout().authorization_sessions, authorization.token());
}

// A reference holds only while its token file is still the one it was made from, with the
// same user.
bool session_is_live(const authorization_ref_t& authorization) {
  // The whole session file is compared, owner included, so a token file that was replaced or
  // recreated since the reference was made no longer matches, and every right then fails with
  // errAuthorizationInvalidRef.
  return session_file(session_path(authorization)) == authorization.file();
}

session_key_t session_key(const authorization_ref_t& authorization) {
  return {session_token_hex(authorization.token()), authorization.file()};
}

// Credentials are remembered only with the session's own token file held open; a file that is
// no longer it gets nothing remembered.
void remember_session_authentication(const authorization_ref_t& authorization) {
  unique_fd_t token_file = open_session_file(session_path(authorization));
  // The file is opened first and compared afterwards, so what gets remembered is tied to the
  // descriptor of the file that was actually checked.
  if (!token_file || session_file_of(token_file.get()) != authorization.file()) return;
  remember_authentication(session_key(authorization), std::move(token_file));
}

// Asks for an administrator's authentication when the flags allow it, and remembers a success
// for the session.
os_status_t authenticate_for_session(const authorization_ref_t& authorization,
                                     const std::string& right, const std::string& description,
                                     AuthorizationFlags flags) {
  // ExtendRights is tested first: without it the answer is denied even when interaction is
  // allowed; with it but without interaction, the caller learns that asking was needed.
  if ((flags & kAuthorizationFlagExtendRights) == 0) return errAuthorizationDenied;
  if ((flags & kAuthorizationFlagInteractionAllowed) == 0) {
    return errAuthorizationInteractionNotAllowed;
  }
  const os_status_t status = authenticate_administrator(right, description);
  if (status == errAuthorizationSuccess) {
    remember_session_authentication(authorization);
  }
  return status;
}

os_status_t authorize_right(const authorization_ref_t& authorization, const std::string& right,
                            AuthorizationFlags flags) {
  // A stale reference is refused before the database is read.
  if (!session_is_live(authorization)) return errAuthorizationInvalidRef;
  if (right.empty()) return errAuthorizationDenied;
  // The default of is-admin with no description stays in force when the database has no such right
  // and the look-up answers denied.
  right_definition_t definition{kRuleIsAdmin, ""};
  const os_status_t found = AuthorizationRightGet(right, &definition);
  // Here denied only means the right is unknown, which is not an error; any other failure is
  // passed on as it is.
  if (found != errAuthorizationSuccess && found != errAuthorizationDenied) return found;

  if (definition.rule == kRuleIsAdmin) {
    // A recent authentication of this session satisfies is-admin without asking again.
    if (has_recent_authentication(session_key(authorization))) {
      return errAuthorizationSuccess;
    }
    return authenticate_for_session(authorization, right, definition.description, flags);
  }
  // authenticate-admin ignores remembered credentials and asks every time.
  if (definition.rule == kRuleAuthenticateAdmin) {
    return authenticate_for_session(authorization, right, definition.description, flags);
  }
  return errAuthorizationDenied;
}

// Changing the database is itself a right, judged like any other.
os_status_t authorize_change(const authorization_ref_t& authorization, const std::string& right) {
  if (!authorization) return errAuthorizationInvalidRef;
  // Both interaction and extension are requested, so the user may be asked; a refused or cancelled
  // dialog becomes the result of the edit.
  return AuthorizationCopyRights(
      authorization, {{right, {}, 0}},
      kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights);
}

}  // namespace

authorization_ref_t::authorization_ref_t(authorization_ref_t&& other) noexcept
    : session_(std::exchange(other.session_, std::nullopt)) {}

authorization_ref_t& authorization_ref_t::operator=(authorization_ref_t&& other) noexcept {
  session_ = std::exchange(other.session_, std::nullopt);
  return *this;
}

os_status_t AuthorizationCreateFromExternalForm(std::span<const std::uint8_t> externalForm,
                                                authorization_ref_t* authorization) {
  if (authorization == nullptr) return errAuthorizationInvalidRef;
  // The reference is emptied first, so every failure below leaves it empty rather than holding the
  // previous session.
  authorization->session_.reset();
  const std::optional<session_token_t> token = session_token_from_bytes(externalForm);
  if (!token) return errAuthorizationInvalidRef;
  const std::optional<session_file_t> file =
      session_file(session_file_path(system_layout().authorization_sessions, *token));
  if (!file) return errAuthorizationInvalidRef;
  authorization->session_ = authorization_ref_t::session_t{*token, *file};
  return errAuthorizationSuccess;
}

os_status_t AuthorizationCopyRights(const authorization_ref_t& authorization,
                                    const AuthorizationRights& rights, AuthorizationFlags flags) {
  if (!authorization) return errAuthorizationInvalidRef;
  // Rights are judged in order, and the first result that is not success ends the loop; an empty
  // set succeeds. Example: with rights A then B, a denied A returns denied and B is never asked
  // for.
  for (const AuthorizationItem& item : rights) {
    const os_status_t status = authorize_right(authorization, item.name, flags);
    if (status != errAuthorizationSuccess) return status;
  }
  return errAuthorizationSuccess;
}

os_status_t AuthorizationFree(authorization_ref_t& authorization, AuthorizationFlags flags) {
  if (!authorization) return errAuthorizationInvalidRef;
  // Without DestroyRights the remembered authentication stays, and any other reference made from
  // the same token and file can still use it.
  if ((flags & kAuthorizationFlagDestroyRights) != 0) {
    forget_authentication(session_key(authorization));
  }
  authorization.session_.reset();
  return errAuthorizationSuccess;
}

os_status_t AuthorizationRightGet(const std::string& rightName,
                                  right_definition_t* rightDefinition) {
  // Without a database there is no right; only root could create it, and a look-up need not.
  struct stat status {};
  // Only a missing database means the right does not exist; any other stat failure falls through
  // to the database, which reports its own status.
  if (::stat(system_layout().rights_database, &status) != 0 && errno == ENOENT) {
    return errAuthorizationDenied;
  }
  return rights_database_t(system_layout().rights_database).get(rightName, rightDefinition);
}

os_status_t AuthorizationRightSet(const authorization_ref_t& authorization,
                                  const std::string& rightName, const std::string& rightDefinition,
                                  const std::string& descriptionKey) {
  if (!authorization) return errAuthorizationInvalidRef;
  // The look-up decides between changing an existing right and adding a new one.
  const os_status_t existing = AuthorizationRightGet(rightName, nullptr);
  if (existing == errAuthorizationSuccess) {
    const os_status_t allowed = authorize_change(authorization, "config.modify." + rightName);
    if (allowed != errAuthorizationSuccess) return allowed;
    return rights_database_t(system_layout().rights_database)
        .set(rightName, {rightDefinition, descriptionKey});
  }
  // Any look-up result other than success or denied is passed on unchanged.
  if (existing != errAuthorizationDenied) return existing;
  // Anyone may add a right, so only with a rule that can grant it: a made-up rule would lock
  // everybody out of the right until an administrator removed it.
  if (!is_predefined_rule(rightDefinition)) return errAuthorizationDenied;
  // The definition stays here: the authority takes the service's own (right_registration.h).
  if (::geteuid() != 0) return queue_right_addition(authorization.token(), rightName);
  return rights_database_t(system_layout().rights_database)
      .add(rightName, {rightDefinition, descriptionKey});
}

os_status_t AuthorizationRightRemove(const authorization_ref_t& authorization,
                                     const std::string& rightName) {
  // Removal needs the right to exist, so a missing right answers denied before anyone is asked to
  // authenticate.
  const os_status_t existing = AuthorizationRightGet(rightName, nullptr);
  if (existing != errAuthorizationSuccess) return existing;
  const os_status_t allowed = authorize_change(authorization, "config.remove." + rightName);
  if (allowed != errAuthorizationSuccess) return allowed;
  return rights_database_t(system_layout().rights_database).remove(rightName);
}

}  // namespace platform::authorization
