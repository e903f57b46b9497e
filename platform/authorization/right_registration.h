#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <vector>

#include "platform/authorization/rights_database.h"
#include "platform/authorization/session_token.h"
#include "platform/base/os_status.h"

// Adding a right the database lacks takes no administrator, but only root writes the database.
// A process that cannot write it asks the authority through its session: the session's file
// names one right per line. The session only names rights; their definitions come from the
// service that guards requests with them, so a client never chooses a rule nor the text of the
// administrator's dialog.
namespace platform::authorization {

// A right with the definition its service gives it.
struct right_addition_t {
  std::string name;
  right_definition_t definition;
};

// Whether the rule is one the database predefines; a right is added only with such a rule.
bool is_predefined_rule(const std::string& rule);

// errSecParam for a name the line format cannot carry; errAuthorizationInvalidRef when the
// session file cannot be written.
os_status_t queue_right_addition(const session_token_t& token, const std::string& name);

// The names a session's file carries; nothing unless the file is a regular file of its user's.
std::vector<std::string> queued_right_names(const session_token_t& token, uid_t user);

// Parses a session file's text (the part above without the file checks).
std::vector<std::string> parse_queued_right_names(const std::string& text);

// Adds, of the rights the session names, those the service defines (with a predefined rule) and
// the database lacks, each with the service's definition. Only where this process can write the
// database; an existing right is never touched.
void add_queued_rights(const session_token_t& token, uid_t user,
                       std::span<const right_addition_t> defined);

}  // namespace platform::authorization
