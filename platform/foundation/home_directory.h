#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// Home directories, user names and ids from the user and group databases.
namespace platform {

// The calling user's home directory; empty when the user database has none.
std::string NSHomeDirectory();

// The named user's home directory; empty when there is no such user.
std::string NSHomeDirectoryForUser(const std::string& user_name);

// The name of the user with that id; nothing when there is none.
std::optional<std::string> user_name_for_uid(uid_t uid);

// The ids of the named user and group; nothing when there is none.
std::optional<uid_t> user_id_for_name(const std::string& user_name);
std::optional<gid_t> group_id_for_name(const std::string& group_name);

}  // namespace platform
